# Cross-builds for Windows with Debian's MinGW-w64 (package mingw-w64):
#   -DCMAKE_TOOLCHAIN_FILE=windows/toolchain.cmake -DQUOREL_WINDOWS_ARCH=i686|x86_64
# i686 is the medium's 32-bit launcher, x86_64 the 64-bit build.
set(_quorel_archs i686 x86_64)
if(NOT QUOREL_WINDOWS_ARCH IN_LIST _quorel_archs)
    message(FATAL_ERROR "QUOREL_WINDOWS_ARCH is \"${QUOREL_WINDOWS_ARCH}\": pass -DQUOREL_WINDOWS_ARCH=i686 or x86_64")
endif()
# CMake's compiler checks read this file again in a project of their own: they get the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUOREL_WINDOWS_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
if(QUOREL_WINDOWS_ARCH STREQUAL "x86_64")
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
    set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

# The posix-threads compilers: the win32-threads ones have no std::mutex, which
# Qt needs, and our programs must share Qt's C++ runtime.
set(_quorel_triple ${QUOREL_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${_quorel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quorel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_quorel_triple}-windres)

# Headers and libraries come from the target's tree only, programs from the host.
# A Qt for Windows named in CMAKE_PREFIX_PATH (windows/qt-windows) counts as part of that tree.
set(CMAKE_FIND_ROOT_PATH /usr/${_quorel_triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
