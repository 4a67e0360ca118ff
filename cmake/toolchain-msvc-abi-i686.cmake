# A host project built for the MSVC ABI, as a game built with Microsoft's
# compiler is, for the tests that take the installed package or the host
# SDK in from that side: clang for i686-pc-windows-msvc, linked by lld-link
# against MinGW-w64's import libraries of Windows' own DLLs (kernel32,
# msvcrt), with no C++ runtime and no platform headers (Debian: clang, lld,
# llvm-14, mingw-w64-i686-dev). A program declares the few C runtime and
# Windows functions it calls itself (tests/msvc-host/Win32Minimal.h) and
# starts at main.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
# No C runtime to link a test program against: the compiler checks build a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "")
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti -fno-threadsafe-statics")
# The default libraries the objects name (libcmt, oldnames) do not exist
# here; msvcrt.dll's C functions come from MinGW's import library.
set(_mingw_lib /usr/i686-w64-mingw32/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Xlinker /nodefaultlib -Xlinker /entry:main -Xlinker /safeseh:no")
set(CMAKE_C_STANDARD_LIBRARIES "${_mingw_lib}/libkernel32.a ${_mingw_lib}/libmsvcrt.a")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_mingw_lib}/libkernel32.a ${_mingw_lib}/libmsvcrt.a")

# Packages are named by the project (CMAKE_PREFIX_PATH or <Package>_DIR);
# nothing of the build machine's own is taken.
set(CMAKE_FIND_ROOT_PATH "${_mingw_lib}/..")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
