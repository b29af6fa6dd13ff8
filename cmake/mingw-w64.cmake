# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model, which std::thread
# and std::jthread need). Libraries come from the MinGW sysroot and from the prefix that
# scripts/windows.sh builds from Debian's source packages (LUMERRA_WIN_DEPS).
# Read a second time as the rules override (after CMake's own Windows rules, which would
# prefer the import library libz.dll.a of Debian's MinGW zlib): only static archives are found.
if(CMAKE_CXX_COMPILER_ID OR CMAKE_C_COMPILER_ID)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  return()
endif()
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_FILE}")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_DLLTOOL ${triple}-dlltool)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(LUMERRA_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows/deps" CACHE PATH
    "Prefix holding the dependencies built for MinGW")
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMERRA_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${LUMERRA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only (see the rules override above): the program must run without any DLL
# beside it.

# pkg-config sees the dependency prefix alone, never the build machine's own .pc files, and
# answers with the private libraries too, since everything there is linked statically.
set(ENV{PKG_CONFIG_LIBDIR} "${LUMERRA_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# The GCC runtime, the C++ library and winpthreads linked in: lumerra.exe needs no DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# At -O2 this GCC 12 reports a std::optional as maybe uninitialized after inlining where it
# is set (src/app/serve.cpp, a known false alarm of that compiler); it stays a warning here
# instead of stopping the build.
set(CMAKE_CXX_FLAGS_INIT "-Wno-error=maybe-uninitialized")
