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
#   src/doctor/         veltodb-doctor, in layers of its own (everything
#                       below the run, and the doctor's layers below it):
#     model/            verdicts, actions, run states, finding kinds, exit
#                       statuses, what there is to tell (Told) and a
#                       problem: enums and plain structs, no words
#     read/             a file's facts, the read view, backup identities,
#                       the folder's record, the progress of long work
#                       counted for a sink the program installs
#     reference/        what the ladders make, the schema check, the plan,
#                       the mend
#     judge/            a database's verdict, quick_check, the backups beside it
#     actions/          what writes: backup, restore, replace
#     commands/         status, verify, backup, restore, repair, upgrade, and
#                       the folder check and options they share: each a
#                       function from its request to a typed result
#     report/           the only words: the message table in both
#                       languages and Say(); the results printed, one text
#                       and one JSON printer per result, the one JSON shape
#                       of a verdict, the label printer; the progress line
#                       on a terminal
#     cli/              the command line, its help, and main
#
# An include of "X/..." names layer X (the longest layer whose folder it
# starts with: "doctor/judge/judge.h" names doctor/judge); "veltodb.h" is
# the interface, open to all.  The table is kept twice over:
#
# - by the compiler: a layer's library (vu_layer below) is given, besides
#   include/, one folder of the build tree, layers/<layer>/, that holds a
#   link to each folder of src/ the layer may use and nothing else.  An
#   include of a layer it may not use names a header that is not there.
# - by a check of the text: every build checks every source against the
#   table (the check reruns whenever a source changes) and stops on an
#   include that reaches back up, one that climbs with "..", or a project
#   header in angle brackets.  It also sees headers no source of their own
#   layer includes.
#
# A new layer is a row here and, for its library, vu_layer(<target> <layer>).
set(VU_LAYERS
  "platform:platform"
  "runner:runner"
  "ladder:runner,ladder"
  "arbitrage:runner,arbitrage"
  "driver:platform,runner,ladder,arbitrage,driver"
  "doctor/model:doctor/model"
  "doctor/read:platform,runner,ladder,arbitrage,doctor/model,doctor/read"
  "doctor/reference:platform,runner,ladder,arbitrage,doctor/model,doctor/read,doctor/reference"
  "doctor/judge:platform,runner,ladder,arbitrage,doctor/model,doctor/read,doctor/reference,doctor/judge"
  "doctor/actions:platform,runner,ladder,arbitrage,doctor/model,doctor/read,doctor/reference,doctor/judge,\
doctor/actions"
  "doctor/commands:platform,runner,ladder,arbitrage,doctor/model,doctor/read,doctor/reference,doctor/judge,\
doctor/actions,doctor/commands"
  "doctor/report:platform,runner,ladder,arbitrage,doctor/model,doctor/read,doctor/reference,doctor/judge,\
doctor/actions,doctor/commands,doctor/report"
  "doctor/cli:platform,runner,ladder,arbitrage,doctor/model,doctor/read,doctor/reference,doctor/judge,\
doctor/actions,doctor/commands,doctor/report,doctor/cli")

# Gives `target`, the library of `layer`, the include folders of the layers
# that row of the table lets it use (include/ and layers/<layer>/, public:
# whoever links the library includes its headers, and they include what the
# layer may), and has the text check run before it is built.
function(vu_layer target layer)
  set(allowed "")
  foreach(entry IN LISTS VU_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    if(name STREQUAL layer)
      list(GET parts 1 allowed)
      string(REPLACE "," ";" allowed "${allowed}")
    endif()
  endforeach()
  if(allowed STREQUAL "")
    message(FATAL_ERROR "vu_layer(${target} ${layer}): no layer ${layer} in VU_LAYERS (cmake/layers.cmake)")
  endif()
  # Made afresh at every configure: a layer taken out of a row goes.  A
  # layer in a folder of a folder (doctor/judge) has its links in one
  # folder of its own (layers/doctor-judge/doctor/...).
  string(REPLACE "/" "-" flat ${layer})
  set(dir ${CMAKE_BINARY_DIR}/layers/${flat})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(used IN LISTS allowed)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${used})
      message(FATAL_ERROR "cmake/layers.cmake: layer ${layer} uses ${used}, but there is no src/${used}")
    endif()
    get_filename_component(parent ${dir}/${used} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${used} ${dir}/${used} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${dir} ${CMAKE_SOURCE_DIR}/include)
  set_property(GLOBAL APPEND PROPERTY VU_LAYER_TARGETS ${target})
endfunction()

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
  get_property(layered GLOBAL PROPERTY VU_LAYER_TARGETS)
  foreach(target IN ITEMS ${layered} veltodb ${ARGN})
    if(TARGET ${target})
      add_dependencies(${target} vu_layers)
    endif()
  endforeach()
endfunction()
