# What both Windows cross builds share, for the toolchain triplet in _sv_triplet. The -posix
# threading model is required: the -win32 model has no std::thread or std::mutex, which
# GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${_sv_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_sv_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_sv_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_sv_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Everything links statically: the binaries import only system DLLs, no mingw runtime DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests run under wine through a wrapper that picks 32-bit wine or wine64 from each program's PE
# header, and fails a run wine reports as an unhandled exception (wine sometimes exits 0 after
# one).
get_filename_component(_sv_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_sv_root}/scripts/wine-run.sh")
