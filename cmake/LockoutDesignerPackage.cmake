# What a designer is handed on Windows: one ZIP (CPack) with the lockout
# tool, the module it loads from beside itself, the example configuration
# where the tool looks for it, the schema for editors and the designer's
# guide. `cpack --config build/windows/CPackConfig.cmake` builds it from a
# built tree; the Windows test stage does so and tries the unpacked tool.
#
#   lockout-<version>-windows-x86/
#     lockout.exe, Lockout.dll
#     examples/scp/Lockout.res
#     schema/Lockout.xsd
#     docs/designer-guide.md, docs/graph.svg

set(_designer COMPONENT designer EXCLUDE_FROM_ALL)
install(TARGETS lockout RUNTIME DESTINATION . ${_designer})
install(FILES $<TARGET_FILE:Lockout> DESTINATION . RENAME Lockout.dll ${_designer})
install(FILES "${PROJECT_SOURCE_DIR}/examples/scp/Lockout.res" DESTINATION examples/scp ${_designer})
install(FILES "${PROJECT_SOURCE_DIR}/schema/Lockout.xsd" DESTINATION schema ${_designer})
install(FILES "${PROJECT_SOURCE_DIR}/docs/designer-guide.md" "${PROJECT_SOURCE_DIR}/docs/graph.svg"
  DESTINATION docs ${_designer})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lockout)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "lockout-${PROJECT_VERSION}-windows-x86")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL designer)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Unpacked, everything is in one directory named like the ZIP.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
include(CPack)
