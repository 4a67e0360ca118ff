# What a designer is handed on Windows: one ZIP (CPack, the component
# `designer` of cmake/LockoutKits.cmake) with the lockout tool, the module it
# loads from beside itself, the example configuration where the tool looks
# for it, the schema for editors and the designer's guide.
# `cpack --config build/windows/CPackConfig.cmake` builds it from a built
# tree; the Windows test stage does so and tries the unpacked tool.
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
