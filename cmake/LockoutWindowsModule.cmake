# What a Windows host project finds beside Lockout.dll:
#
#   Lockout.def    the module definition: its one export
#   Lockout.lib    an import library in the format Microsoft's linker reads,
#                  made from Lockout.def, for a host that links the DLL
#                  instead of loading it with LoadLibrary
#   Lockout.debug  the DLL's DWARF debug information; the shipped DLL is
#                  stripped and names this file in its .gnu_debuglink
#
# and, inside the DLL, a version resource from the project's version.
# Included from the module's CMakeLists.txt, where the target Lockout exists.

enable_language(RC)

set(_module_dir "${CMAKE_CURRENT_BINARY_DIR}")
set(_def "${CMAKE_CURRENT_SOURCE_DIR}/Lockout.def")

# The DLL's own exports come from the same .def as the import library.
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/Lockout.rc.in" "${_module_dir}/Lockout.rc" @ONLY)
target_sources(Lockout PRIVATE "${_def}" "${_module_dir}/Lockout.rc")

find_program(LOCKOUT_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
  DOC "llvm-dlltool, which writes Lockout.lib (Debian: llvm-14)")
set(LOCKOUT_IMPORT_LIBRARY "${_module_dir}/Lockout.lib" CACHE INTERNAL "")
add_custom_command(OUTPUT "${_module_dir}/Lockout.lib" "${_module_dir}/Lockout.def"
  COMMAND "${LOCKOUT_DLLTOOL}" -m i386 -d "${_def}" -l "${_module_dir}/Lockout.lib"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_def}" "${_module_dir}/Lockout.def"
  DEPENDS "${_def}"
  COMMENT "Writing the import library Lockout.lib"
  VERBATIM)
add_custom_target(lockout_import_library ALL DEPENDS "${_module_dir}/Lockout.lib")

# A PDB beside the DLL, for WinDbg and Visual Studio (the windows preset,
# clang and lld, whose objects carry CodeView as well as DWARF): lld writes
# Lockout.pdb from the CodeView, and the DLL names its PDB by file name
# only (the toolchain's -pdbaltpath), so no path of the build machine is in
# the shipped DLL and a debugger looks beside the DLL and in its symbol path.
if(LOCKOUT_PDB)
  target_link_options(Lockout PRIVATE "-Wl,--pdb=${_module_dir}/Lockout.pdb")
  set(LOCKOUT_PDB_FILE "${_module_dir}/Lockout.pdb" CACHE INTERNAL "")
endif()

# Debug information kept apart: the DLL a host ships stays small, and a
# debugger finds <name>.debug through the link the DLL carries.
# lockout_keep_debug_apart(TARGET DEBUG_FILE): for any shipped module (the
# reference loader's too); DEBUG_FILE is <its directory>/<its name>.debug.
find_program(LOCKOUT_OBJCOPY NAMES ${CMAKE_OBJCOPY} i686-w64-mingw32-objcopy REQUIRED)
function(lockout_keep_debug_apart target debug_file)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${LOCKOUT_OBJCOPY}" --only-keep-debug "$<TARGET_FILE_NAME:${target}>"
      "$<TARGET_FILE_BASE_NAME:${target}>.debug"
    COMMAND "${LOCKOUT_OBJCOPY}" --strip-all
      "--add-gnu-debuglink=$<TARGET_FILE_BASE_NAME:${target}>.debug" "$<TARGET_FILE_NAME:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    BYPRODUCTS "${debug_file}"
    COMMENT "Keeping the debug information of ${target} apart"
    VERBATIM)
endfunction()
lockout_keep_debug_apart(Lockout "${_module_dir}/Lockout.debug")
set(LOCKOUT_DEBUG_FILE "${_module_dir}/Lockout.debug" CACHE INTERNAL "")
