# What a designer is handed on Windows: one ZIP (CPack, the component
# `designer` of cmake/LockoutKits.cmake) with the lockout tool, the module it
# loads from beside itself, the example configuration where the tool looks
# for it, the schemas for editors and CI, and the designer's guide with the
# files its examples name. Every link of its documents resolves inside it
# (the ctest DesignerZip checks the unpacked ZIP).
# `cpack --config build/windows/CPackConfig.cmake` builds it from a built
# tree; the Windows test stage does so.
#
#   lockout-<version>-windows-x86/
#     README.md                      quick start
#     lockout.exe, Lockout.dll       both stripped
#     examples/scp/Lockout.res
#     schema/Lockout.xsd, schema/*.schema.json
#     docs/designer-guide.md, .html, docs/graph.svg
#     tests/data/*.res               the files the guide's examples run on
#
# The tool's debug information stays with the build, beside the stripped
# copy the ZIP takes (<build>/designer/): lockout.debug (DWARF, for gdb,
# named by the copy's .gnu_debuglink) and, from the windows preset,
# lockout.pdb (for WinDbg; the copy names it by file name). Neither is
# shipped: a designer runs the tool, and the two are 50 MB and more.

set(_designer COMPONENT designer EXCLUDE_FROM_ALL)
set(_stage "${PROJECT_BINARY_DIR}/designer")
set(LOCKOUT_DESIGNER_STAGE_DIR "${_stage}" CACHE INTERNAL "")

# The shipped tool: a stripped copy of the built one, whose debug
# information is kept apart as the library's is. The built tool stays
# whole for the tests and a debugger in the build tree.
find_program(LOCKOUT_OBJCOPY NAMES ${CMAKE_OBJCOPY} i686-w64-mingw32-objcopy REQUIRED)
set(_pdb_copy "")
set(_pdb_output "")
if(LOCKOUT_PDB)
  set(_pdb_output "${_stage}/lockout.pdb")
  set(_pdb_copy COMMAND "${CMAKE_COMMAND}" -E copy_if_different
    "$<TARGET_FILE_DIR:lockout>/$<TARGET_FILE_BASE_NAME:lockout>.pdb" "${_pdb_output}")
endif()
add_custom_command(OUTPUT "${_stage}/lockout.exe" "${_stage}/lockout.debug" ${_pdb_output}
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_stage}"
  COMMAND "${LOCKOUT_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:lockout>" "${_stage}/lockout.debug"
  COMMAND "${LOCKOUT_OBJCOPY}" --strip-all --add-gnu-debuglink=lockout.debug "$<TARGET_FILE:lockout>"
    "${_stage}/lockout.exe"
  ${_pdb_copy}
  WORKING_DIRECTORY "${_stage}"
  DEPENDS lockout
  COMMENT "Stripping the designer's lockout.exe, its debug information in lockout.debug"
  VERBATIM)
add_custom_target(lockout_designer_tool ALL DEPENDS "${_stage}/lockout.exe")
install(PROGRAMS "${_stage}/lockout.exe" DESTINATION . ${_designer})
install(FILES $<TARGET_FILE:Lockout> DESTINATION . RENAME Lockout.dll ${_designer})

configure_file("${CMAKE_CURRENT_LIST_DIR}/DesignerReadme.md.in" "${_stage}/README.md" @ONLY)
install(FILES "${_stage}/README.md" DESTINATION . ${_designer})
install(FILES "${PROJECT_SOURCE_DIR}/examples/scp/Lockout.res" DESTINATION examples/scp ${_designer})
# The configuration's XML Schema and one JSON Schema per --format json report
# (which refer to each other by file name).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/schema/" DESTINATION schema ${_designer}
  FILES_MATCHING PATTERN "*.xsd" PATTERN "*.json")

set(_guide "${PROJECT_SOURCE_DIR}/docs/designer-guide.md")
include("${CMAKE_CURRENT_LIST_DIR}/LockoutMarkdownHtml.cmake")
lockout_markdown_html(lockout_designer_guide_html "${_guide}" "Lockout: designer's guide" _html)
install(FILES "${_guide}" ${_html} "${PROJECT_SOURCE_DIR}/docs/graph.svg" DESTINATION docs ${_designer})
# The test files the guide runs its examples on, where its links and
# command lines find them from the ZIP's top directory.
file(READ "${_guide}" _guide_text)
string(REGEX MATCHALL "tests/data/[A-Za-z0-9_]+\\.res" _guide_files "${_guide_text}")
list(REMOVE_DUPLICATES _guide_files)
list(TRANSFORM _guide_files PREPEND "${PROJECT_SOURCE_DIR}/")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_guide}")
install(FILES ${_guide_files} DESTINATION tests/data ${_designer})
