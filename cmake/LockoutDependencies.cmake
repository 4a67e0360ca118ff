# Third-party code: header-only Boost for the library's maps, pugixml for the
# reference host, GoogleTest for the tests. All come from Debian packages.

# Boost's unordered_flat_map is header-only. A cross build must not see the
# build machine's whole /usr/include, so it gets a directory holding only a
# link to the Boost headers.
set(LOCKOUT_BOOST_INCLUDE_DIR "/usr/include" CACHE PATH "Directory that holds boost/")
if(CMAKE_CROSSCOMPILING)
  set(_boost_only "${CMAKE_BINARY_DIR}/_deps/boost-include")
  file(MAKE_DIRECTORY "${_boost_only}")
  file(CREATE_LINK "${LOCKOUT_BOOST_INCLUDE_DIR}/boost" "${_boost_only}/boost" SYMBOLIC)
  set(_boost_dir "${_boost_only}")
else()
  set(_boost_dir "${LOCKOUT_BOOST_INCLUDE_DIR}")
endif()
if(NOT EXISTS "${_boost_dir}/boost/unordered/unordered_flat_map.hpp")
  message(FATAL_ERROR "Boost 1.81 headers not found under ${LOCKOUT_BOOST_INCLUDE_DIR} (Debian: libboost1.81-dev)")
endif()
add_library(lockout_boost INTERFACE)
target_include_directories(lockout_boost SYSTEM INTERFACE "${_boost_dir}")

# pugixml: Debian's package natively; for the Windows target, the source of
# Debian's package unpacked by scripts/fetch-pugixml-source.sh.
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
