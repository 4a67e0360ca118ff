# Third-party code: header-only Boost for the library's maps, pugixml for the
# reference host, GoogleTest for the tests. All come from Debian packages.

# lockout_header_only_dir(<out-var> <name> <root> <subdir>): sets <out-var>
# to the include directory through which a target sees the header-only
# package whose headers are <root>/<subdir>. Natively that is <root> itself.
# A cross build must not see the build machine's whole /usr/include, so it
# gets a directory of its own, _deps/<name>-include, holding only a link to
# <root>/<subdir>.
function(lockout_header_only_dir out_var name root subdir)
  if(CMAKE_CROSSCOMPILING)
    set(_only "${CMAKE_BINARY_DIR}/_deps/${name}-include")
    file(MAKE_DIRECTORY "${_only}")
    file(CREATE_LINK "${root}/${subdir}" "${_only}/${subdir}" SYMBOLIC)
    set(${out_var} "${_only}" PARENT_SCOPE)
  else()
    set(${out_var} "${root}" PARENT_SCOPE)
  endif()
endfunction()

# Boost's unordered_flat_map is header-only.
set(LOCKOUT_BOOST_INCLUDE_DIR "/usr/include" CACHE PATH "Directory that holds boost/")
lockout_header_only_dir(_boost_dir boost "${LOCKOUT_BOOST_INCLUDE_DIR}" boost)
if(NOT EXISTS "${_boost_dir}/boost/unordered/unordered_flat_map.hpp")
  message(FATAL_ERROR "Boost 1.81 headers not found under ${LOCKOUT_BOOST_INCLUDE_DIR} (Debian: libboost1.81-dev)")
endif()
add_library(lockout_boost INTERFACE)
target_include_directories(lockout_boost SYSTEM INTERFACE "${_boost_dir}")

# pugixml: Debian's package natively; for the Windows target, the source of
# Debian's package unpacked by scripts/fetch-debian-source.sh.
set(LOCKOUT_PUGIXML_SOURCE_DIR "" CACHE PATH "pugixml source tree to build instead of the installed package")
if(LOCKOUT_PUGIXML_SOURCE_DIR)
  add_library(lockout_pugixml STATIC "${LOCKOUT_PUGIXML_SOURCE_DIR}/src/pugixml.cpp")
  target_include_directories(lockout_pugixml SYSTEM PUBLIC "${LOCKOUT_PUGIXML_SOURCE_DIR}/src")
else()
  find_package(pugixml REQUIRED)
  add_library(lockout_pugixml INTERFACE)
  target_link_libraries(lockout_pugixml INTERFACE pugixml::pugixml)
endif()

if(LOCKOUT_BUILD_TESTS)
  set(LOCKOUT_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree (Debian: googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${LOCKOUT_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
