# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compilers (the posix-thread
# variants, so std::thread and std::mutex work) and links everything statically, so the
# result is one self-contained .exe.
#
# Libraries come from the prefix that scripts/build-windows.sh fills (build-windows/prefix,
# or $KORVANE_WINDOWS_PREFIX) and from the mingw-w64 sysroot (zlib, the Windows API).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)

# try_compile projects see only the environment, so the prefix travels through it.
if(DEFINED ENV{KORVANE_WINDOWS_PREFIX})
  set(KORVANE_WINDOWS_PREFIX "$ENV{KORVANE_WINDOWS_PREFIX}")
else()
  get_filename_component(KORVANE_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-windows/prefix" ABSOLUTE)
  set(ENV{KORVANE_WINDOWS_PREFIX} "${KORVANE_WINDOWS_PREFIX}")
endif()
set(KORVANE_MINGW_SYSROOT /usr/${KORVANE_MINGW_TRIPLE})

set(CMAKE_FIND_ROOT_PATH "${KORVANE_WINDOWS_PREFIX}" "${KORVANE_MINGW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVANE_WINDOWS_PREFIX}/lib/pkgconfig:${KORVANE_MINGW_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The mingw sysroot also holds import libraries (libz.dll.a); static archives come first so
# that nothing depends on a DLL beyond the system's own.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static-rules.cmake")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows programs (the tests, the tools) run under Wine where it is installed.
find_program(KORVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KORVANE_WINE}")
endif()
