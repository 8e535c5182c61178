# Cross-compiles the four programs for 64-bit Windows with Debian's mingw-w64 packages
# (g++-mingw-w64-x86-64, libz-mingw-w64-dev).
#
# Everything is linked statically (the C++ run-time library, libgcc and zlib), so the .exe
# files need nothing beyond the DLLs that every Windows installation has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(JOT_MINGW_TRIPLET x86_64-w64-mingw32)
# The compilers of the posix thread model: only they have std::thread (winpthreads, linked
# statically like the rest).
set(CMAKE_C_COMPILER ${JOT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JOT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${JOT_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw sysroot only; programs (python3, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${JOT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a, not the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
