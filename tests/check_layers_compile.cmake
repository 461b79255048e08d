# cmake -DTREE=<small tree> -DWORK=<scratch folder> -DLAYERS_CMAKE=<cmake/layers.cmake>
#       -DGENERATOR=<generator> [-DTOOLCHAIN=<file> | -DCXX=<compiler>]
#       [-DPREFIX=doctor_ -DSOURCE=<source> -DABOVE=<header>] -P check_layers_compile.cmake
#
# Configures and builds the small tree (tests/data/layers_compiled) with the
# build's own compiler: its ladder source that includes the runner must
# build, the one that includes "driver/run.h" must fail to compile on that
# include.  Fails otherwise, with the compiler's words.  With PREFIX, the
# same for the tree's pair of targets of that prefix (the doctor's: SOURCE,
# the one that reaches up, includes ABOVE).
if(NOT DEFINED SOURCE)
  set(SOURCE reaches_up.cpp)
  set(ABOVE driver/run.h)
endif()
string(REPLACE "." "\\." source_re "${SOURCE}")
string(REPLACE "." "\\." above_re "${ABOVE}")
file(REMOVE_RECURSE ${WORK})
set(args -S ${TREE} -B ${WORK} -G ${GENERATOR} -DVU_LAYERS_CMAKE=${LAYERS_CMAKE})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
elseif(CXX)
  list(APPEND args -DCMAKE_CXX_COMPILER=${CXX})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The small tree does not configure:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${PREFIX}looks_down
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "A source including the layer below it does not build:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${PREFIX}reaches_up
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "A source including \"${ABOVE}\" was built:\n${out}")
endif()
if(NOT out MATCHES "${source_re}[^\n]*${above_re}")
  message(FATAL_ERROR "${SOURCE} failed, but not on its include of \"${ABOVE}\":\n${out}")
endif()
message(STATUS "${SOURCE} does not compile, as it must not:\n${out}")
file(REMOVE_RECURSE ${WORK})
