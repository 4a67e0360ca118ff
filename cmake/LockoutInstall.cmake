# What `cmake --install` gives a host project, in three components (each
# also a Debian package of its own, cmake/LockoutKits.cmake):
#
#   runtime  <prefix>/lib/libLockout.so.1 (the SONAME; libLockout.so.1.x.y
#            beside it), or <prefix>/bin/Lockout.dll with Lockout.debug (and
#            Lockout.pdb from the windows preset)
#   dev      <prefix>/include/lockout/*.h (hosts include <lockout/ILockoutSys.h>),
#            the libLockout.so link, lib/Lockout.lib, lib/libLockout.dll.a and
#            lib/Lockout.def on Windows, the CMake package
#            lib/cmake/Lockout/LockoutConfig.cmake with LockoutConfigVersion.cmake,
#            and on Linux lib/pkgconfig/lockout.pc
#   tools    <prefix>/bin/lockout, share/lockout/Lockout.xsd and
#            share/doc/lockout/designer-guide.md
#
# `cmake --install build/dev --component dev` installs one of them. The
# reference loader's module (target LockoutXml, LockoutXml.dll or
# libLockoutXml.so.1) joins runtime and dev when the tree defines it.
#
# The files made here for the package lie in <build>/generated, apart from
# CPack's output in <build>/package, which the kits' commands clear.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The include directory a host is given is the one above lockout/, so the
# headers are named <lockout/...> and cannot clash with a host's own.
set(LOCKOUT_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(LOCKOUT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Lockout")
set(LOCKOUT_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
# The file a host loads, relative to the prefix: on Linux the SONAME, which
# names the interface's major version, so a host never loads a module of
# another major version by accident. On Windows the DLL, and the import
# libraries a host links: Lockout.lib for Microsoft's linker (and lld-link),
# libLockout.dll.a for MinGW's.
if(WIN32)
  set(LOCKOUT_INSTALL_MODULE "${CMAKE_INSTALL_BINDIR}/Lockout.dll")
  set(LOCKOUT_INSTALL_IMPLIB "${CMAKE_INSTALL_LIBDIR}/Lockout.lib")
  set(LOCKOUT_INSTALL_MINGW_IMPLIB "${CMAKE_INSTALL_LIBDIR}/libLockout.dll.a")
else()
  set(LOCKOUT_INSTALL_MODULE "${CMAKE_INSTALL_LIBDIR}/libLockout.so.${PROJECT_VERSION_MAJOR}")
  set(LOCKOUT_INSTALL_IMPLIB "")
  set(LOCKOUT_INSTALL_MINGW_IMPLIB "")
endif()
set(LOCKOUT_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

install(TARGETS Lockout
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
if(WIN32)
  # The import library and the .def for a host that links the DLL; the debug
  # file beside the DLL, where its debug link sends a debugger.
  install(FILES "${LOCKOUT_IMPORT_LIBRARY}" "${PROJECT_SOURCE_DIR}/SrcServer/Lockout/Lockout.def"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
  install(FILES "${LOCKOUT_DEBUG_FILE}" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
  if(LOCKOUT_PDB)
    install(FILES "${LOCKOUT_PDB_FILE}" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
  endif()
endif()
file(GLOB _lockout_headers "${PROJECT_SOURCE_DIR}/include/lockout/*.h")
install(FILES ${_lockout_headers} DESTINATION "${LOCKOUT_INSTALL_INCLUDEDIR}/lockout" COMPONENT dev)

# The reference loader's module, when this tree builds one (its PDB, which
# the windows preset's toolchain writes beside every module, with it).
if(TARGET LockoutXml)
  install(TARGETS LockoutXml
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
  if(WIN32)
    install(FILES "${PROJECT_BINARY_DIR}/host/LockoutXml.debug"
      DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
  endif()
  if(LOCKOUT_PDB)
    install(FILES "$<TARGET_FILE_DIR:LockoutXml>/$<TARGET_FILE_BASE_NAME:LockoutXml>.pdb"
      DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
  endif()
endif()

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/LockoutConfig.cmake.in"
  "${LOCKOUT_GENERATED_DIR}/LockoutConfig.cmake"
  INSTALL_DESTINATION "${LOCKOUT_INSTALL_CMAKEDIR}"
  PATH_VARS LOCKOUT_INSTALL_INCLUDEDIR LOCKOUT_INSTALL_MODULE LOCKOUT_INSTALL_IMPLIB
    LOCKOUT_INSTALL_MINGW_IMPLIB)
# A new minor version keeps every slot, record and message of the old one.
write_basic_package_version_file(
  "${LOCKOUT_GENERATED_DIR}/LockoutConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${LOCKOUT_GENERATED_DIR}/LockoutConfig.cmake"
  "${LOCKOUT_GENERATED_DIR}/LockoutConfigVersion.cmake"
  DESTINATION "${LOCKOUT_INSTALL_CMAKEDIR}" COMPONENT dev)

# pkg-config serves the native build only: a Windows host links through the
# CMake package or names Lockout.lib itself. The file is written when it is
# installed, with the prefix it is installed under, so --cflags and
# --variable=module give plain absolute paths (`cmake --install --prefix`
# and a package's /usr alike; DESTDIR is where it lands, not what it says).
if(NOT WIN32)
  # Two passes: the build's values now, the prefix at install time.
  set(LOCKOUT_PC_PREFIX "@_lockout_prefix@")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/lockout.pc.in" "${LOCKOUT_GENERATED_DIR}/lockout.pc.in" @ONLY)
  install(CODE "
    get_filename_component(_lockout_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(_lockout_pc \"\$ENV{DESTDIR}\${_lockout_prefix}/${LOCKOUT_INSTALL_PKGCONFIGDIR}/lockout.pc\")
    message(STATUS \"Installing: \${_lockout_pc}\")
    configure_file(\"${LOCKOUT_GENERATED_DIR}/lockout.pc.in\" \"\${_lockout_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_lockout_pc}\")"
    COMPONENT dev)
endif()

# The lockout tool, with the schema for editors and the designer's guide.
# Natively it finds the module in the prefix's library directory (it loads
# libLockout.so.1 by name, through its run path); on Windows beside itself.
if(TARGET lockout)
  if(NOT WIN32)
    file(RELATIVE_PATH _tool_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(lockout PROPERTIES INSTALL_RPATH "$ORIGIN/${_tool_to_lib}")
  endif()
  install(TARGETS lockout RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
  install(FILES "${PROJECT_SOURCE_DIR}/schema/Lockout.xsd"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/lockout" COMPONENT tools)
  install(FILES "${PROJECT_SOURCE_DIR}/docs/designer-guide.md" "${PROJECT_SOURCE_DIR}/docs/graph.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/lockout" COMPONENT tools)
endif()
