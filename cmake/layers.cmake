# The layers of the code, bottom to top, and what each may include.
#
#   include/            the provider interface (veltodb.h)
#   src/platform/       library loading, sleep, files, text: one file per
#                       system; and SQLite's files (sqlite_file.h: the
#                       header, the wait for a lock, locks held elsewhere),
#                       shared with the provider (provider/ may include
#                       platform/, nothing else of src/)
#   src/runner/         statements, the runner and its failure lines, the console,
#                       the step engine both ladders run on (steps.h) and what a
#                       database is to a run (database.h)
#   src/ladder/         the configuration ladder      (runner)
#   src/arbitrage/      the arbitrage ladder          (runner)
#   src/driver/         the run sequence and main     (everything below)
#   src/doctor/         veltodb-doctor                (everything below the run)
#
# An include of "X/..." names layer X; "veltodb.h" is the interface, open to
# all.  Every build checks every source against this table (the check reruns
# whenever a source changes) and stops on an include that reaches back up,
# one that climbs with "..", or a project header in angle brackets.
set(VU_LAYERS
  "platform:platform"
  "runner:runner"
  "ladder:runner,ladder"
  "arbitrage:runner,arbitrage"
  "driver:platform,runner,ladder,arbitrage,driver"
  "doctor:platform,runner,ladder,arbitrage,doctor")

function(vu_check_layers)
  set(sources)
  foreach(entry IN LISTS VU_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 layer)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/src/${layer}/*.h ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  file(GLOB_RECURSE provider CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/provider/* ${CMAKE_SOURCE_DIR}/include/*)
  list(APPEND sources ${provider})
  set(stamp ${CMAKE_BINARY_DIR}/layers.checked)
  string(REPLACE ";" "|" layers "${VU_LAYERS}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} "-DLAYERS=${layers}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake ${CMAKE_SOURCE_DIR}/cmake/layers.cmake
    COMMENT "Checking that no include reaches back up a layer"
    VERBATIM)
  add_custom_target(vu_layers DEPENDS ${stamp})
  foreach(target IN ITEMS vu_runner vu_ladder vu_arbitrage vu_core vu_platform veltodb ${ARGN})
    if(TARGET ${target})
      add_dependencies(${target} vu_layers)
    endif()
  endforeach()
endfunction()
