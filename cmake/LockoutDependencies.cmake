# Third-party code: header-only Boost for the library's maps, pugixml and
# SQLite for the reference host, GoogleTest for the tests. All come from Debian packages.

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

# pugixml: header-only (PUGIXML_HEADER_ONLY) from the source of Debian's
# package, which scripts/fetch-debian-source.sh unpacks; every preset names
# it. The loader calls pugixml's accessors for every element and attribute
# of a script, and inlined they make its text-to-tree half again as quick as
# calls into the archive Debian's libpugixml-dev ships, which serves a
# configure that names no source tree.
set(LOCKOUT_PUGIXML_SOURCE_DIR "" CACHE PATH "pugixml source tree to compile header-only instead of the installed package")
add_library(lockout_pugixml INTERFACE)
if(LOCKOUT_PUGIXML_SOURCE_DIR)
  if(NOT EXISTS "${LOCKOUT_PUGIXML_SOURCE_DIR}/src/pugixml.cpp")
    message(FATAL_ERROR "No pugixml source tree in ${LOCKOUT_PUGIXML_SOURCE_DIR} (scripts/fetch-debian-source.sh pugixml)")
  endif()
  target_include_directories(lockout_pugixml SYSTEM INTERFACE "${LOCKOUT_PUGIXML_SOURCE_DIR}/src")
  target_compile_definitions(lockout_pugixml INTERFACE PUGIXML_HEADER_ONLY)
else()
  find_package(pugixml REQUIRED)
  if(TARGET pugixml::static)
    target_link_libraries(lockout_pugixml INTERFACE pugixml::static)
  else()
    target_link_libraries(lockout_pugixml INTERFACE pugixml::pugixml)
  endif()
endif()

# SQLite, the reference host's record store: Debian's libsqlite3-dev natively;
# for the Windows target, the single-file amalgamation (sqlite3.c) made at
# build time from the source of Debian's sqlite3 package, which
# scripts/fetch-debian-source.sh unpacks (cmake/make-sqlite-amalgamation.sh
# runs the tree's configure and make with the build machine's compiler and
# tclsh).
set(LOCKOUT_SQLITE_SOURCE_DIR "" CACHE PATH "SQLite source tree to build the amalgamation from instead of the installed package")
if(LOCKOUT_SQLITE_SOURCE_DIR)
  if(NOT EXISTS "${LOCKOUT_SQLITE_SOURCE_DIR}/configure")
    message(FATAL_ERROR "No SQLite source tree in ${LOCKOUT_SQLITE_SOURCE_DIR} (scripts/fetch-debian-source.sh sqlite3)")
  endif()
  set(_sqlite_dir "${CMAKE_BINARY_DIR}/_deps/sqlite-amalgamation")
  file(MAKE_DIRECTORY "${_sqlite_dir}")
  add_custom_command(OUTPUT "${_sqlite_dir}/sqlite3.c" "${_sqlite_dir}/sqlite3.h"
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/make-sqlite-amalgamation.sh" "${LOCKOUT_SQLITE_SOURCE_DIR}"
    WORKING_DIRECTORY "${_sqlite_dir}"
    COMMENT "Making the SQLite amalgamation from ${LOCKOUT_SQLITE_SOURCE_DIR}"
    VERBATIM)
  add_library(lockout_sqlite3 STATIC "${_sqlite_dir}/sqlite3.c")
  # No loadable extensions (no dlopen in the host), no deprecated
  # double-quoted strings; one connection per thread in the host.
  target_compile_definitions(lockout_sqlite3 PRIVATE SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
    SQLITE_DEFAULT_MEMSTATUS=0)
  target_include_directories(lockout_sqlite3 SYSTEM PUBLIC "${_sqlite_dir}")
else()
  find_package(SQLite3 REQUIRED)
  add_library(lockout_sqlite3 INTERFACE)
  target_link_libraries(lockout_sqlite3 INTERFACE SQLite::SQLite3)
endif()

# Google Benchmark, for the benchmarks: Debian's package natively; for the
# Windows target, the source of Debian's package unpacked by
# scripts/fetch-debian-source.sh, built here without its own tests.
set(LOCKOUT_BENCHMARK_SOURCE_DIR "" CACHE PATH "Google Benchmark source tree to build instead of the installed package")
if(LOCKOUT_BUILD_BENCH)
  if(LOCKOUT_BENCHMARK_SOURCE_DIR)
    set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
    set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
    # Debian's source reads no version from git; "0.0.0" makes it take the
    # one its project() names.
    set(GIT_VERSION "0.0.0")
    add_subdirectory("${LOCKOUT_BENCHMARK_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/benchmark" EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(benchmark REQUIRED)
  endif()
endif()

if(LOCKOUT_BUILD_TESTS)
  set(LOCKOUT_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree (Debian: googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${LOCKOUT_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
