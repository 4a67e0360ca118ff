# Cross build of the 32-bit Windows DLL with clang for the MinGW target and
# lld, on Debian's MinGW-w64 GCC runtime and headers (linked in statically,
# as with GCC), so the DLL gets a PDB as well as its DWARF. Tests run under
# wine. (Debian: clang, lld, g++-mingw-w64-i686-posix.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_triple})
set(CMAKE_RC_COMPILER ${_triple}-windres)

# clang looks for the GCC runtime under <sysroot>/lib/gcc/<triple>/<version>
# and reads only a plain number as the version; Debian names the directory
# after the thread model (12-posix). A sysroot of links in the build tree
# gives it both that and the MinGW headers and libraries.
file(GLOB _gcc_dirs LIST_DIRECTORIES true "/usr/lib/gcc/${_triple}/*-posix")
list(SORT _gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _gcc_dirs 0 _gcc_dir)
get_filename_component(_gcc_version "${_gcc_dir}" NAME)
string(REGEX REPLACE "-posix$" "" _gcc_version "${_gcc_version}")
set(_sysroot "${CMAKE_BINARY_DIR}/_mingw-sysroot")
file(MAKE_DIRECTORY "${_sysroot}/lib/gcc/${_triple}")
if(NOT EXISTS "${_sysroot}/lib/gcc/${_triple}/${_gcc_version}")
  file(CREATE_LINK "${_gcc_dir}" "${_sysroot}/lib/gcc/${_triple}/${_gcc_version}" SYMBOLIC)
endif()
if(NOT EXISTS "${_sysroot}/${_triple}")
  file(CREATE_LINK "/usr/${_triple}" "${_sysroot}/${_triple}" SYMBOLIC)
endif()

set(CMAKE_C_FLAGS_INIT "--sysroot=${_sysroot}")
set(CMAKE_CXX_FLAGS_INIT "--sysroot=${_sysroot}")
# The POSIX thread model's runtime needs winpthreads, which GCC's driver
# adds by itself; lld finds it wherever it stands on the line.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "--sysroot=${_sysroot} -fuse-ld=lld -lpthread")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
