# cmake -DTREE=<small tree> -DWORK=<scratch folder> -DLAYERS_CMAKE=<cmake/layers.cmake>
#       -DGENERATOR=<generator> [-DTOOLCHAIN=<file> | -DCXX=<compiler>] -P check_layers_compile.cmake
#
# Configures and builds the small tree (tests/data/layers_compiled) with the
# build's own compiler: its ladder source that includes the runner must
# build, the one that includes "driver/run.h" must fail to compile on that
# include.  Fails otherwise, with the compiler's words.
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

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target looks_down
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "A ladder source including the runner does not build:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target reaches_up
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "A ladder source including \"driver/run.h\" was built:\n${out}")
endif()
if(NOT out MATCHES "reaches_up\\.cpp[^\n]*driver/run\\.h")
  message(FATAL_ERROR "reaches_up.cpp failed, but not on its include of \"driver/run.h\":\n${out}")
endif()
message(STATUS "reaches_up.cpp does not compile, as it must not:\n${out}")
file(REMOVE_RECURSE ${WORK})
