# Cross build for 64-bit Windows with mingw-w64, from the same sources as the i686 product. It
# runs every Windows test under wine64, which needs no 32-bit execution; the shipped DLL stays the
# i686 one.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_sv_triplet x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
