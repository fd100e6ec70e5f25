# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (POSIX
# thread model: std::thread and the C++ runtime's locks need it).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QF_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QF_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW sysroot and the prefix that
# windows/deps.sh fills; programs (the build-time tools, the m68k assembler)
# from the build machine.
set(QF_WINDOWS_PREFIX "" CACHE PATH "Prefix of the Windows dependencies built by windows/deps.sh")
set(CMAKE_FIND_ROOT_PATH /usr/${QF_MINGW_TRIPLE} ${QF_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime (libgcc, libstdc++, winpthreads) is linked statically into
# every program and DLL, so the package needs no MinGW DLL on the player's PC:
# it imports only what Windows itself ships, SDL2.dll and openxr_loader.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# zlib, from libz-mingw-w64-dev, goes into the program too.
set(ZLIB_USE_STATIC_LIBS ON)
