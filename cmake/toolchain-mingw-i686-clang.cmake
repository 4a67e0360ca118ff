# Cross build of the 32-bit Windows DLL with clang's MinGW target and lld,
# on Debian's MinGW-w64 GCC runtime and headers (g++-mingw-w64-i686-posix),
# so the DLL comes with a PDB (CodeView) beside its DWARF debug file: the
# `windows` preset. Tests run under wine.
#
# clang finds the GCC runtime only under a version directory that is a
# plain number, and Debian names it 12-posix: the build gets a sysroot of
# links of its own, <build>/_deps/mingw-clang-sysroot, which names it 12.
# Debian's libstdc++ for MinGW keeps thread_local and std::call_once state
# in emulated TLS, so the code built here does too (-femulated-tls).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_target i686-w64-mingw32)
set(_gcc_dir "/usr/lib/gcc/${_target}/12-posix")
set(_sysroot "${CMAKE_BINARY_DIR}/_deps/mingw-clang-sysroot")
if(NOT EXISTS "${_sysroot}/lib/gcc/${_target}/12")
  file(MAKE_DIRECTORY "${_sysroot}/lib/gcc/${_target}")
  file(CREATE_LINK "${_gcc_dir}" "${_sysroot}/lib/gcc/${_target}/12" SYMBOLIC)
  file(CREATE_LINK "/usr/${_target}" "${_sysroot}/${_target}" SYMBOLIC)
endif()

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${_target})
set(CMAKE_CXX_COMPILER_TARGET ${_target})
set(CMAKE_SYSROOT "${_sysroot}")
set(CMAKE_RC_COMPILER ${_target}-windres)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_OBJCOPY ${_target}-objcopy)

# Debug information in both forms: CodeView for the PDB, DWARF for
# Lockout.debug and gdb.
set(CMAKE_C_FLAGS_INIT "-femulated-tls -gcodeview -gdwarf")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls -gcodeview -gdwarf")
# Every program and DLL gets a PDB of its own beside it, named in the
# module by file name only. lld writes a CodeView entry into every module
# linked with debug information; one without a PDB name makes wine's
# dbghelp fault as MiniDumpWriteDump reads the module's debug directory
# ("pe_load_debug_directory Got a page fault while loading symbols"), so no
# module is linked without one.
# A project's own initial flags (-DCMAKE_EXE_LINKER_FLAGS_INIT=-static)
# come first. GCC's posix driver adds winpthreads itself, clang's does not
# (lld finds an archive's symbols in any order).
foreach(_kind EXE SHARED MODULE)
  string(APPEND CMAKE_${_kind}_LINKER_FLAGS_INIT
    " -fuse-ld=lld -Wno-unused-command-line-argument -lpthread -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
set(LOCKOUT_PDB ON CACHE BOOL "Write Lockout.pdb beside the DLL" FORCE)
