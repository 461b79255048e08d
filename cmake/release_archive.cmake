# CPack, after it packed: rewrites each archive so that its bytes depend on
# its files only (see normalize_archive.py).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(epoch ${CPACK_VU_SOURCE_DATE_EPOCH})
endif()
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_VU_PYTHON3} ${CPACK_VU_NORMALIZE} ${archive} ${epoch}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not normalize ${archive}")
  endif()
endforeach()
