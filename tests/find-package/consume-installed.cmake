# Installs a built tree into a fresh prefix and uses it as a host project
# does: the package check of this directory, examples/host built against the
# package and run (it loads the installed module and goes through a player's
# whole session), and pkg-config's view of the same prefix. Last, a project
# that takes the source tree in with add_subdirectory gets no install rules.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=...
#       -DCXX_COMPILER=... -DGENERATOR=... [-DTOOLCHAIN=... -DEMULATOR=...]
#       -P consume-installed.cmake
#
# With TOOLCHAIN (a cross build) the host project is cross-built with it, its
# programs run through EMULATOR, and pkg-config, a tool of the build machine,
# is not asked.
foreach(_var BUILD_DIR SOURCE_DIR WORK_DIR VERSION CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "failed (${_status}): ${_command}")
  endif()
endfunction()

set(_prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_prefix}")

set(_configure -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_PREFIX_PATH=${_prefix}" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
set(_run_program "")
set(_module_argument "")
set(_exe "")
if(TOOLCHAIN)
  # The toolchain searches packages only under its own root; the package is
  # named directly. The programs take the GCC runtime in statically, as the
  # DLL does, so wine needs no MinGW DLL beside them.
  file(GLOB_RECURSE _config "${_prefix}/LockoutConfig.cmake")
  get_filename_component(_config_dir "${_config}" DIRECTORY)
  list(APPEND _configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DLockout_DIR=${_config_dir}"
    "-DCMAKE_EXE_LINKER_FLAGS=-static")
  set(_run_program ${EMULATOR})
  set(_exe ".exe")
  # The installed module's path as a Windows program sees it: wine shows the
  # build machine's root as drive Z:.
  file(GLOB_RECURSE _dll "${_prefix}/Lockout.dll")
  string(REPLACE "/" "\\" _module_argument "Z:${_dll}")
endif()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/find-package" -B "${WORK_DIR}/package-check"
  ${_configure} "-DEXPECTED_VERSION=${VERSION}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/package-check")
run(${_run_program} "${WORK_DIR}/package-check/headers_only${_exe}")

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/host" -B "${WORK_DIR}/example-host" ${_configure})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/example-host")
run(${_run_program} "${WORK_DIR}/example-host/lockout-example-host${_exe}" ${_module_argument})

find_program(_pkg_config pkg-config)
if(TOOLCHAIN)
  # A cross build: the module is the DLL, which pkg-config does not name.
elseif(_pkg_config)
  file(GLOB_RECURSE _pc "${_prefix}/*/lockout.pc")
  get_filename_component(_pc_dir "${_pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${_pc_dir}")
  execute_process(COMMAND "${_pkg_config}" --modversion lockout OUTPUT_VARIABLE _pc_version
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _pc_version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config says version '${_pc_version}', the tree ${VERSION}")
  endif()
  execute_process(COMMAND "${_pkg_config}" --variable=module lockout OUTPUT_VARIABLE _pc_module
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${_pkg_config}" --cflags-only-I lockout OUTPUT_VARIABLE _pc_cflags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^-I" "" _pc_include "${_pc_cflags}")
  if(NOT EXISTS "${_pc_module}" OR NOT EXISTS "${_pc_include}/lockout/ILockoutSys.h")
    message(FATAL_ERROR "pkg-config names module '${_pc_module}' and headers '${_pc_include}'")
  endif()
  # The module pkg-config names is the one the example loads.
  run("${WORK_DIR}/example-host/lockout-example-host" "${_pc_module}")
else()
  message(WARNING "pkg-config not found: lockout.pc not checked")
endif()

# Taken in with add_subdirectory, the tree installs nothing of its own.
if(NOT TOOLCHAIN)
  run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/find-package/subproject" -B "${WORK_DIR}/subproject"
    -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DLOCKOUT_SOURCE_DIR=${SOURCE_DIR}")
  file(GLOB_RECURSE _install_scripts "${WORK_DIR}/subproject/cmake_install.cmake")
  foreach(_script ${_install_scripts})
    file(READ "${_script}" _rules)
    if(_rules MATCHES "LockoutConfig|include/lockout|libLockout")
      message(FATAL_ERROR "${_script} installs the tree's files in a subproject build")
    endif()
  endforeach()
endif()
message(STATUS "the installed package works for a host project")
