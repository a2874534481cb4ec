# Cross build for 32-bit Windows with mingw-w64: the product.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_sv_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
