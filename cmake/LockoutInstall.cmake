# What `cmake --install` gives a host project: the interface headers, the
# module, a CMake package and a pkg-config file. The host includes the
# headers and loads the module at run time (dlopen, LoadLibrary); it does not
# link it, so the package names the module's file instead of offering a
# library to link.
#
#   <prefix>/include/lockout/*.h  (hosts include <lockout/ILockoutSys.h>)
#   <prefix>/lib/libLockout.so.1 (the SONAME; libLockout.so.1.x.y and the
#                                 libLockout.so link beside it)
#   <prefix>/bin/Lockout.dll     (Windows; Lockout.debug beside it, and
#                                 lib/Lockout.lib, lib/Lockout.def)
#   <prefix>/lib/cmake/Lockout/LockoutConfig.cmake, LockoutConfigVersion.cmake
#   <prefix>/lib/pkgconfig/lockout.pc

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The include directory a host is given is the one above lockout/, so the
# headers are named <lockout/...> and cannot clash with a host's own.
set(LOCKOUT_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(LOCKOUT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Lockout")
set(LOCKOUT_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
# The file a host loads, relative to the prefix: on Linux the SONAME, which
# names the interface's major version, so a host never loads a module of
# another major version by accident.
if(WIN32)
  set(LOCKOUT_INSTALL_MODULE "${CMAKE_INSTALL_BINDIR}/Lockout.dll")
else()
  set(LOCKOUT_INSTALL_MODULE "${CMAKE_INSTALL_LIBDIR}/libLockout.so.${PROJECT_VERSION_MAJOR}")
endif()

install(TARGETS Lockout
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
if(WIN32)
  # The import library and the .def for a host that links the DLL; the debug
  # file beside the DLL, where its debug link sends a debugger.
  install(FILES "${LOCKOUT_IMPORT_LIBRARY}" "${PROJECT_SOURCE_DIR}/SrcServer/Lockout/Lockout.def"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  install(FILES "${LOCKOUT_DEBUG_FILE}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
file(GLOB _lockout_headers "${PROJECT_SOURCE_DIR}/include/lockout/*.h")
install(FILES ${_lockout_headers} DESTINATION "${LOCKOUT_INSTALL_INCLUDEDIR}/lockout")

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/LockoutConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/LockoutConfig.cmake"
  INSTALL_DESTINATION "${LOCKOUT_INSTALL_CMAKEDIR}"
  PATH_VARS LOCKOUT_INSTALL_INCLUDEDIR LOCKOUT_INSTALL_MODULE)
# A new minor version keeps every slot, record and message of the old one.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/package/LockoutConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/package/LockoutConfig.cmake"
  "${PROJECT_BINARY_DIR}/package/LockoutConfigVersion.cmake"
  DESTINATION "${LOCKOUT_INSTALL_CMAKEDIR}")

# pkg-config finds the prefix from the file's own place, so the installed
# tree can be moved (or installed with --prefix) and still be right.
file(RELATIVE_PATH _lockout_pc_to_prefix "/${LOCKOUT_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" _lockout_pc_to_prefix "${_lockout_pc_to_prefix}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/lockout.pc.in" "${PROJECT_BINARY_DIR}/package/lockout.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/lockout.pc" DESTINATION "${LOCKOUT_INSTALL_PKGCONFIGDIR}")
