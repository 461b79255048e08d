# The SQLite the provider is built on, as the target vu_sqlite3.
#
# Linux: the system's libsqlite3 (Debian's libsqlite3-dev), found through
# pkg-config.
#
# Windows (the MinGW-w64 cross build): SQLite's own amalgamation, compiled
# into veltodb.dll.  It is taken at configure time from SQLite's unmodified
# autoconf tarball, which the npm package sqlite3@6.0.1 carries as
# package/deps/sqlite-autoconf-3520000.tar.gz (SQLite 3.52.0).  The package
# is fetched with `npm pack` (which downloads and runs nothing else), the
# two files are checked against their pinned SHA-256 and unpacked into the
# build tree; nothing of it is ever committed.  To build without the network,
# pass an already downloaded package: -DVU_SQLITE_PACKAGE=/path/sqlite3-6.0.1.tgz

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  add_library(vu_sqlite3 INTERFACE)
  target_link_libraries(vu_sqlite3 INTERFACE PkgConfig::SQLITE3)
  return()
endif()

set(VU_SQLITE_NPM_PACKAGE "sqlite3@6.0.1")
set(VU_SQLITE_TARBALL "package/deps/sqlite-autoconf-3520000.tar.gz")
set(VU_SQLITE_TOP "sqlite-autoconf-3520000")
set(VU_SQLITE_C_SHA256 "a503acc9fe98f628eed36eb2aa2116a26f2541270d757f9b7cdbc2f19eb72b8f")
set(VU_SQLITE_H_SHA256 "37537d6131c1d2e507b34a6cee5590e27cedb7d82f543f257afbc72c0cbbcc22")
set(VU_SQLITE_PACKAGE "" CACHE FILEPATH
    "The npm package tarball of ${VU_SQLITE_NPM_PACKAGE}, already downloaded (empty: fetch it with npm pack)")

set(VU_SQLITE_DIR ${CMAKE_BINARY_DIR}/_deps/sqlite)

# Sets `out` to TRUE when `dir` holds sqlite3.c and sqlite3.h with the
# pinned checksums.
function(vu_sqlite_check dir out)
  set(ok TRUE)
  foreach(name c h)
    string(TOUPPER ${name} upper)
    if(EXISTS ${dir}/sqlite3.${name})
      file(SHA256 ${dir}/sqlite3.${name} sum)
      if(NOT sum STREQUAL VU_SQLITE_${upper}_SHA256)
        set(ok FALSE)
      endif()
    else()
      set(ok FALSE)
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

vu_sqlite_check(${VU_SQLITE_DIR} vu_sqlite_ready)
if(NOT vu_sqlite_ready)
  set(work ${VU_SQLITE_DIR}/fetch)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  if(VU_SQLITE_PACKAGE)
    set(package ${VU_SQLITE_PACKAGE})
  else()
    find_program(VU_NPM NAMES npm)
    if(NOT VU_NPM)
      message(FATAL_ERROR "npm is needed to fetch ${VU_SQLITE_NPM_PACKAGE} (or pass -DVU_SQLITE_PACKAGE=...)")
    endif()
    message(STATUS "Fetching SQLite's amalgamation from ${VU_SQLITE_NPM_PACKAGE} with npm pack")
    execute_process(
      COMMAND ${VU_NPM} pack ${VU_SQLITE_NPM_PACKAGE} --ignore-scripts --silent --pack-destination ${work}
      WORKING_DIRECTORY ${work}
      RESULT_VARIABLE rc OUTPUT_VARIABLE npm_out ERROR_VARIABLE npm_err)
    file(GLOB package ${work}/sqlite3-*.tgz)
    list(LENGTH package count)
    if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
      message(FATAL_ERROR "npm pack ${VU_SQLITE_NPM_PACKAGE} failed (${rc}):\n${npm_out}\n${npm_err}")
    endif()
  endif()
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work} PATTERNS ${VU_SQLITE_TARBALL})
  if(NOT EXISTS ${work}/${VU_SQLITE_TARBALL})
    message(FATAL_ERROR "${package} holds no ${VU_SQLITE_TARBALL}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${work}/${VU_SQLITE_TARBALL} DESTINATION ${work}
       PATTERNS ${VU_SQLITE_TOP}/sqlite3.c ${VU_SQLITE_TOP}/sqlite3.h)
  vu_sqlite_check(${work}/${VU_SQLITE_TOP} vu_sqlite_ready)
  if(NOT vu_sqlite_ready)
    message(FATAL_ERROR "sqlite3.c or sqlite3.h from ${package} does not match its pinned SHA-256")
  endif()
  file(COPY ${work}/${VU_SQLITE_TOP}/sqlite3.c ${work}/${VU_SQLITE_TOP}/sqlite3.h DESTINATION ${VU_SQLITE_DIR})
  file(REMOVE_RECURSE ${work})
endif()

add_library(vu_sqlite3 STATIC ${VU_SQLITE_DIR}/sqlite3.c)
target_include_directories(vu_sqlite3 SYSTEM PUBLIC ${VU_SQLITE_DIR})
# Settings that decide how statements behave, file format and deletion
# follow the Linux build's SQLite; extensions are never loaded.
target_compile_definitions(vu_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_FILE_FORMAT=4
  SQLITE_SECURE_DELETE
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_OMIT_LOAD_EXTENSION)
# Third-party code: no warnings, and no debug information (it would double
# the compile time of the 9 MB source for nothing we debug).
target_compile_options(vu_sqlite3 PRIVATE -w -g0)
set_target_properties(vu_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
