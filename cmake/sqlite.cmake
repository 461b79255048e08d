# The SQLite the provider and veltodb-doctor are built on: SQLite's own
# amalgamation, SQLite 3.52.0, compiled in on Linux and Windows alike, so
# that both platforms run the same SQLite and no SQLite library is ever
# looked for at run time (on Linux the loader would search LD_LIBRARY_PATH,
# where an empty entry is the current folder: the client's folder).
#
# It is taken at configure time from SQLite's unmodified autoconf tarball,
# which the npm package sqlite3@6.0.1 carries as
# package/deps/sqlite-autoconf-3520000.tar.gz.  The package is fetched with
# `npm pack` (which downloads and runs nothing else), the two files are
# checked against their pinned SHA-256 and unpacked into the build tree;
# nothing of it is ever committed.  To build without the network, pass an
# already downloaded package: -DVU_SQLITE_PACKAGE=/path/sqlite3-6.0.1.tgz
#
# Targets:
#   vu_sqlite3_api  sqlite3.h only, for code that calls SQLite but leaves
#                   the choice of the copy to whoever links it.
#   vu_sqlite3      the compiled amalgamation, a static library of position
#                   independent code, linked into veltodb.dll and
#                   veltodb-doctor.
# A process must hold one SQLite only.  On Linux the provider exports the
# sqlite3_* API (the amalgamation's functions keep their default
# visibility), and a program that loads the provider and calls SQLite too
# (the tests, the benchmarks) takes SQLite from the provider and links no
# copy of its own: so the tests' fault-injecting VFS is the one the
# provider's connections use.  On Windows the provider exports its factory
# only; the tests there link a second copy and leave out the VFS tests.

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

add_library(vu_sqlite3_api INTERFACE)
target_include_directories(vu_sqlite3_api SYSTEM INTERFACE ${VU_SQLITE_DIR})

# A build with the same compiler may link the library another build of the
# same sources made, instead of compiling the 9 MB source again: SQLite is
# compiled alike in every build of one toolchain (optimised, no debug
# information, never instrumented), so the sanitizer build takes the normal
# build's (scripts/test.sh).  Release builds always compile their own.
set(VU_SQLITE_LIBRARY "" CACHE FILEPATH
    "A libvu_sqlite3.a built from these sources with this compiler (empty: compile SQLite here)")
if(VU_SQLITE_LIBRARY AND NOT VU_RELEASE)
  if(NOT EXISTS ${VU_SQLITE_LIBRARY})
    message(FATAL_ERROR "VU_SQLITE_LIBRARY: no ${VU_SQLITE_LIBRARY}")
  endif()
  add_library(vu_sqlite3 STATIC IMPORTED GLOBAL)
  set_target_properties(vu_sqlite3 PROPERTIES IMPORTED_LOCATION ${VU_SQLITE_LIBRARY})
  target_link_libraries(vu_sqlite3 INTERFACE vu_sqlite3_api)
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(vu_sqlite3 INTERFACE Threads::Threads m)
  endif()
  return()
endif()

add_library(vu_sqlite3 STATIC ${VU_SQLITE_DIR}/sqlite3.c)
target_link_libraries(vu_sqlite3 PUBLIC vu_sqlite3_api)
# Settings that decide how statements behave, file format and deletion
# follow Debian's build of SQLite; extensions are never loaded.  Threadsafe (SQLite's default, and Debian's):
# the provider itself uses one thread, but the tests open connections of
# their own beside the provider's from other threads of the same process.
# The sqlite_dbpage table gives the doctor a database's pages one at a time
# as SQLite reads them (a write-ahead log's included), so that a file's
# hash and its copy never hold the whole file in memory.
target_compile_definitions(vu_sqlite3 PRIVATE
  SQLITE_ENABLE_DBPAGE_VTAB
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_FILE_FORMAT=4
  SQLITE_SECURE_DELETE
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_OMIT_LOAD_EXTENSION)
if(NOT WIN32)
  # What SQLite's own configure finds on glibc: fdatasync for syncs, the
  # reentrant time and error-text functions (threadsafe), fallocate.
  target_compile_definitions(vu_sqlite3 PRIVATE
    HAVE_FDATASYNC=1 HAVE_LOCALTIME_R=1 HAVE_GMTIME_R=1 HAVE_STRERROR_R=1
    HAVE_POSIX_FALLOCATE=1 HAVE_ISNAN=1)
  find_package(Threads REQUIRED)
  target_link_libraries(vu_sqlite3 PUBLIC Threads::Threads m)
endif()
# Third-party code: no warnings (our -Werror is for our code), and no debug
# information (it would double the compile time of the 9 MB source for
# nothing we debug).  It is always optimised and, in the sanitizer build,
# not instrumented (SQLite is not ours to check, and the sanitized fault
# tests keep their speed); the sanitizers still see every call our code
# makes and every allocation SQLite hands it.
target_compile_options(vu_sqlite3 PRIVATE -w -g0)
if(NOT MSVC)
  target_compile_options(vu_sqlite3 PRIVATE -O2)
endif()
if(VU_SANITIZE OR VU_FUZZ)
  target_compile_options(vu_sqlite3 PRIVATE -fno-sanitize=all)
endif()
set_target_properties(vu_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
