# One kit per platform, made by CPack from a built tree into <build>/package
# (`cpack --config <build>/CPackConfig.cmake`; scripts/test.sh makes and
# tries them in the windows and dev stages):
#
# Windows, two ZIPs (`cpack --config <build>/CPackHostSdk.cmake` makes the first):
#   lockout-sdk-<version>-windows-x86.zip, the host SDK: what `cmake --install`
#     gives a host (bin/Lockout.dll and Lockout.debug, lib/Lockout.lib,
#     lib/libLockout.dll.a, lib/Lockout.def, include/lockout/, the CMake
#     package), the host guide as docs/host-guide.md and .html,
#     examples/host/, CHANGELOG.md and a README
#   lockout-<version>-windows-x86.zip, the designer's (LockoutDesignerPackage.cmake)
# Linux, three Debian packages, one per install component:
#   liblockout1     libLockout.so.1 (and the reference loader's module)
#   liblockout-dev  the headers, the CMake package, lockout.pc, the .so link
#   lockout-tools   the lockout tool, the schema, the designer's guide

set(CPACK_PACKAGE_NAME lockout)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "Lockout developers")
set(CPACK_PACKAGE_CONTACT "Lockout developers <lockout@localhost>")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  # The SDK's own files beside the installed tree.
  set(_sdk COMPONENT sdk EXCLUDE_FROM_ALL)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/HostSdkReadme.md.in" "${LOCKOUT_GENERATED_DIR}/README.md" @ONLY)
  install(FILES "${LOCKOUT_GENERATED_DIR}/README.md" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    DESTINATION . ${_sdk})
  install(FILES "${PROJECT_SOURCE_DIR}/docs/host-guide.md" DESTINATION docs ${_sdk})
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/host/" DESTINATION examples/host ${_sdk})
  # The guide in HTML too.
  include("${CMAKE_CURRENT_LIST_DIR}/LockoutMarkdownHtml.cmake")
  lockout_markdown_html(lockout_host_guide_html "${PROJECT_SOURCE_DIR}/docs/host-guide.md"
    "Lockout: host programmer's guide" _html)
  if(_html)
    install(FILES "${_html}" DESTINATION docs ${_sdk})
  endif()

  # The designer's ZIP is CPack's default here; the SDK's configuration
  # (CPackHostSdk.cmake, written below) takes the same settings and packs the
  # components of `cmake --install` with the SDK's own files instead.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL designer)
  set(CPACK_PACKAGE_FILE_NAME "lockout-${PROJECT_VERSION}-windows-x86")
  # Unpacked, each kit is one directory named like its ZIP.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/lockout")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "liblockout${PROJECT_VERSION_MAJOR}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION}: the module a game host loads")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME liblockout-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DESCRIPTION "${PROJECT_DESCRIPTION}: headers, CMake package and pkg-config file for a host")
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  if(TARGET lockout)
    list(APPEND CPACK_COMPONENTS_ALL tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME lockout-tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION games)
    set(CPACK_COMPONENT_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION}: the lockout tool, the schema and the designer's guide")
    set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
  endif()
endif()

include(CPack)

if(WIN32)
  file(WRITE "${PROJECT_BINARY_DIR}/CPackHostSdk.cmake"
    "# The host SDK's ZIP: cpack --config ${PROJECT_BINARY_DIR}/CPackHostSdk.cmake\n"
    "include(\"${PROJECT_BINARY_DIR}/CPackConfig.cmake\")\n"
    "set(CPACK_COMPONENTS_ALL runtime dev sdk)\n"
    "set(CPACK_PACKAGE_FILE_NAME \"lockout-sdk-${PROJECT_VERSION}-windows-x86\")\n")
endif()
