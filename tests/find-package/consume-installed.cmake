# Puts a built tree where a host project finds it and uses it as that
# project does: the package check of this directory, examples/host built
# against the package and run (it loads the installed module and goes
# through a player's whole session), on Windows the MSVC-ABI host of
# msvc-consumer/ linked through the package, and natively pkg-config's view
# of the same files. Where the tree comes from is KIT:
#
#   install  `cmake --install` into a fresh prefix (the default); last, a
#            project that takes the source tree in with add_subdirectory
#            must get no install rules
#   sdk      the Windows host SDK ZIP made by CPack (CPackHostSdk.cmake),
#            unpacked; every file the kit promises is there
#   deb      the Debian packages made by CPack, unpacked into a fresh root
#            (dpkg-deb -x): each package holds what it should and depends on
#            the runtime, and the installed tool checks the example
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=...
#       -DCXX_COMPILER=... -DGENERATOR=... [-DKIT=install|sdk|deb]
#       [-DTOOLCHAIN=... -DEMULATOR=... -DMSVC_TOOLCHAIN=...]
#       -P consume-installed.cmake
#
# With TOOLCHAIN (a cross build) the host project is cross-built with it, its
# programs run through EMULATOR, and pkg-config, a tool of the build machine,
# is not asked. MSVC_TOOLCHAIN builds the MSVC-ABI host.
foreach(_var BUILD_DIR SOURCE_DIR WORK_DIR VERSION CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()
if(NOT KIT)
  set(KIT install)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "failed (${_status}): ${_command}")
  endif()
endfunction()

# expect_files(<dir> <relative path>...): each is a file under <dir>.
function(expect_files dir)
  foreach(_file ${ARGN})
    if(NOT EXISTS "${dir}/${_file}" OR IS_DIRECTORY "${dir}/${_file}")
      message(FATAL_ERROR "${dir} lacks ${_file}")
    endif()
  endforeach()
endfunction()

# Makes the kits of BUILD_DIR with CPack's configuration <config> into
# WORK_DIR/cpack and sets <out_var> to the files matching <glob> there.
function(make_kits out_var config glob)
  set(_out "${WORK_DIR}/cpack")
  execute_process(COMMAND cpack --config "${BUILD_DIR}/${config}" -B "${_out}"
    OUTPUT_VARIABLE _log ERROR_VARIABLE _log RESULT_VARIABLE _status)
  file(GLOB _kits "${_out}/${glob}")
  if(NOT _status EQUAL 0 OR NOT _kits)
    message(FATAL_ERROR "cpack --config ${config} made no ${glob} (${_status}):\n${_log}")
  endif()
  set(${out_var} ${_kits} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(_header_files IEntity.h ILockoutPart.h ILockoutSys.h IScript.h ITraceSink.h LockoutAbi.h
  LockoutWire.h)
list(TRANSFORM _header_files PREPEND "include/lockout/")
if(KIT STREQUAL "install")
  set(_prefix "${WORK_DIR}/prefix")
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_prefix}")
elseif(KIT STREQUAL "sdk")
  make_kits(_zip CPackHostSdk.cmake "lockout-sdk-${VERSION}-windows-x86.zip")
  file(ARCHIVE_EXTRACT INPUT "${_zip}" DESTINATION "${WORK_DIR}/kit")
  set(_prefix "${WORK_DIR}/kit/lockout-sdk-${VERSION}-windows-x86")
  expect_files("${_prefix}" bin/Lockout.dll bin/Lockout.debug lib/Lockout.lib lib/Lockout.def
    lib/libLockout.dll.a lib/cmake/Lockout/LockoutConfig.cmake ${_header_files}
    docs/host-guide.md docs/host-guide.html examples/host/CMakeLists.txt
    examples/host/ExampleHost.cpp CHANGELOG.md README.md)
  if(EXISTS "${BUILD_DIR}/SrcServer/Lockout/Lockout.pdb")
    expect_files("${_prefix}" bin/Lockout.pdb)
  endif()
  # The HTML guide is the Markdown one, tables included, in a page that
  # names its encoding.
  file(READ "${_prefix}/docs/host-guide.html" _html)
  if(NOT _html MATCHES "<h1[^>]*>Host programmer's guide</h1>" OR NOT _html MATCHES "<table>"
     OR NOT _html MATCHES "<meta charset=\"utf-8\">")
    message(FATAL_ERROR "docs/host-guide.html is not the host guide with its tables")
  endif()
elseif(KIT STREQUAL "deb")
  make_kits(_debs CPackConfig.cmake "*.deb")
  set(_root "${WORK_DIR}/root")
  set(_prefix "${_root}/usr")
  # package name|file it must hold|file it must not hold
  foreach(_expect
      "liblockout1|usr/lib/libLockout.so.1|usr/include/lockout/ILockoutSys.h"
      "liblockout-dev|usr/include/lockout/ILockoutSys.h|usr/lib/libLockout.so.1"
      "lockout-tools|usr/bin/lockout|usr/lib/libLockout.so.1")
    string(REPLACE "|" ";" _fields "${_expect}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _holds)
    list(GET _fields 2 _lacks)
    set(_deb "")
    foreach(_candidate ${_debs})
      execute_process(COMMAND dpkg-deb -f "${_candidate}" Package OUTPUT_VARIABLE _package
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(_package STREQUAL _name)
        set(_deb "${_candidate}")
      endif()
    endforeach()
    if(NOT _deb)
      message(FATAL_ERROR "no package ${_name} among ${_debs}")
    endif()
    execute_process(COMMAND dpkg-deb -c "${_deb}" OUTPUT_VARIABLE _contents)
    if(NOT _contents MATCHES " \\./${_holds}( |\n)" OR _contents MATCHES " \\./${_lacks}( |\n)")
      message(FATAL_ERROR "${_name} should hold ${_holds} and not ${_lacks}:\n${_contents}")
    endif()
    execute_process(COMMAND dpkg-deb -f "${_deb}" Version Depends OUTPUT_VARIABLE _fields)
    if(NOT _fields MATCHES "Version: ${VERSION}\n")
      message(FATAL_ERROR "${_name} is not version ${VERSION}:\n${_fields}")
    endif()
    if(NOT _name STREQUAL "liblockout1" AND NOT _fields MATCHES "Depends: [^\n]*liblockout1 \\(= ${VERSION}\\)")
      message(FATAL_ERROR "${_name} does not depend on liblockout1 of its version:\n${_fields}")
    endif()
    run(dpkg-deb -x "${_deb}" "${_root}")
  endforeach()
  expect_files("${_prefix}" lib/libLockout.so lib/cmake/Lockout/LockoutConfig.cmake
    lib/pkgconfig/lockout.pc ${_header_files} share/lockout/Lockout.xsd
    share/doc/lockout/designer-guide.md)
  # The installed tool loads the installed module (its run path), wherever
  # the root lies.
  run("${_prefix}/bin/lockout" --version)
  execute_process(COMMAND "${_prefix}/bin/lockout" check "${SOURCE_DIR}/examples/scp/Lockout.res"
    OUTPUT_VARIABLE _check ERROR_VARIABLE _check RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _check MATCHES "server load: accepted, client load: accepted")
    message(FATAL_ERROR "the installed lockout check of the example (${_status}):\n${_check}")
  endif()
else()
  message(FATAL_ERROR "KIT is '${KIT}', not install, sdk or deb")
endif()

set(_configure -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_PREFIX_PATH=${_prefix}" "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
set(_run_program "")
set(_module_argument "")
set(_exe "")
if(TOOLCHAIN)
  # The toolchain searches packages only under its own root; the package is
  # named directly. The programs take the GCC runtime in statically, as the
  # DLL does, so wine needs no MinGW DLL beside them.
  set(_config_dir "${_prefix}/lib/cmake/Lockout")
  list(APPEND _configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DLockout_DIR=${_config_dir}"
    "-DCMAKE_EXE_LINKER_FLAGS_INIT=-static")
  set(_run_program ${EMULATOR})
  set(_exe ".exe")
  # The installed module's path as a Windows program sees it: wine shows the
  # build machine's root as drive Z:.
  string(REPLACE "/" "\\" _module_argument "Z:${_prefix}/bin/Lockout.dll")
endif()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/find-package" -B "${WORK_DIR}/package-check"
  ${_configure} "-DEXPECTED_VERSION=${VERSION}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/package-check")
run(${_run_program} "${WORK_DIR}/package-check/headers_only${_exe}")

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/host" -B "${WORK_DIR}/example-host" ${_configure})
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/example-host")
if(TOOLCHAIN)
  expect_files("${WORK_DIR}/example-host" Lockout.dll)
endif()
run(${_run_program} "${WORK_DIR}/example-host/lockout-example-host${_exe}" ${_module_argument})

# A host built for the MSVC ABI links the DLL through the package, finds it
# beside itself (copied from $<TARGET_RUNTIME_DLLS>) and drives every
# interface.
if(MSVC_TOOLCHAIN)
  run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/find-package/msvc-consumer" -B "${WORK_DIR}/msvc-consumer"
    -G "${GENERATOR}" "-DCMAKE_TOOLCHAIN_FILE=${MSVC_TOOLCHAIN}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_PREFIX_PATH=${_prefix}")
  run("${CMAKE_COMMAND}" --build "${WORK_DIR}/msvc-consumer")
  expect_files("${WORK_DIR}/msvc-consumer" Lockout.dll)
  execute_process(COMMAND ${EMULATOR} "${WORK_DIR}/msvc-consumer/MsvcAbiConsumer.exe"
    WORKING_DIRECTORY "${WORK_DIR}/msvc-consumer" OUTPUT_VARIABLE _out ERROR_VARIABLE _out
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _out MATCHES "MsvcAbiHost: [1-9][0-9]* checks, 0 failed")
    message(FATAL_ERROR "the MSVC-ABI host linked through the package failed (${_status}):\n${_out}")
  endif()
endif()

find_program(_pkg_config pkg-config)
if(TOOLCHAIN)
  # A cross build: no lockout.pc, a Windows host links through the package.
  if(EXISTS "${_prefix}/lib/pkgconfig/lockout.pc")
    message(FATAL_ERROR "the Windows build installs lockout.pc, which serves no Windows host")
  endif()
elseif(_pkg_config)
  set(ENV{PKG_CONFIG_PATH} "${_prefix}/lib/pkgconfig")
  # In a fresh root the file names the installed system's /usr, which
  # PKG_CONFIG_SYSROOT_DIR moves under the root.
  if(KIT STREQUAL "deb")
    file(STRINGS "${_prefix}/lib/pkgconfig/lockout.pc" _pc_prefix REGEX "^prefix=")
    if(NOT _pc_prefix STREQUAL "prefix=/usr")
      message(FATAL_ERROR "the packaged lockout.pc says ${_pc_prefix}")
    endif()
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_root}")
  endif()
  execute_process(COMMAND "${_pkg_config}" --modversion lockout OUTPUT_VARIABLE _pc_version
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _pc_version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config says version '${_pc_version}', the tree ${VERSION}")
  endif()
  execute_process(COMMAND "${_pkg_config}" --variable=module lockout OUTPUT_VARIABLE _pc_module
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${_pkg_config}" --cflags lockout OUTPUT_VARIABLE _pc_cflags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Plain absolute paths, with no ".." a host would carry into its logs.
  if(NOT _pc_module STREQUAL "${_prefix}/lib/libLockout.so.1"
     OR NOT _pc_cflags STREQUAL "-I${_prefix}/include")
    message(FATAL_ERROR "pkg-config names module '${_pc_module}' and flags '${_pc_cflags}'")
  endif()
  # The module pkg-config names is the one the example loads.
  run("${WORK_DIR}/example-host/lockout-example-host" "${_pc_module}")
else()
  message(WARNING "pkg-config not found: lockout.pc not checked")
endif()

# Taken in with add_subdirectory, the tree installs nothing of its own.
if(KIT STREQUAL "install" AND NOT TOOLCHAIN)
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
message(STATUS "the ${KIT} kit works for a host project")
