# What the Windows files say about themselves, and the oldest Windows they
# run on.
#
# - Windows 7 SP1 is the oldest system supported: every target is compiled
#   for the Windows 7 API (_WIN32_WINNT 0x0601), so that headers and SQLite
#   pick what Windows 7 has where they look at it.  MinGW's headers declare
#   many newer functions whatever the setting, and its runtime comes
#   prebuilt, so the finished files' imports are checked as well
#   (tests/check_pe.py).
# - vu_windows_resources(target DESCRIPTION text [MANIFEST]) gives a
#   program or DLL a version resource (what Explorer's Properties and the
#   support desk read: file and product version from project(), marked as
#   the build's commit header says, description, product name, original and
#   internal file name, the commit in its comments, company and copyright
#   from VU_COMPANY and VU_COPYRIGHT in CMakeLists.txt) and, for a program, the
#   application manifest packaging/app.manifest.in.  Both are compiled with
#   MinGW's windres.  Outside Windows it does nothing.
if(NOT WIN32)
  function(vu_windows_resources)
  endfunction()
  return()
endif()

add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
enable_language(RC)

function(vu_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MANIFEST" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "vu_windows_resources(${target}): DESCRIPTION is required")
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(VU_RC_FILE_TYPE "VFT_APP")
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(VU_RC_FILE_TYPE "VFT_DLL")
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    message(FATAL_ERROR "vu_windows_resources(${target}): not a program or a DLL")
  endif()
  get_target_property(explicit_suffix ${target} SUFFIX)
  if(explicit_suffix)
    set(suffix ${explicit_suffix})
  endif()

  set(VU_RC_FILE_NAME "${name}${suffix}")
  set(VU_RC_INTERNAL_NAME "${name}")
  set(VU_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(VU_RC_VERSION "${PROJECT_VERSION}")
  set(VU_RC_VERSION_4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(VU_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

  set(dir ${CMAKE_BINARY_DIR}/generated/resources)
  set(VU_RC_MANIFEST "")
  if(arg_MANIFEST)
    if(NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "vu_windows_resources(${target}): only a program carries a manifest")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/app.manifest.in ${dir}/${target}.manifest @ONLY)
    # Resource type 24 is RT_MANIFEST, name 1 the manifest the loader reads
    # when it starts a program (CREATEPROCESS_MANIFEST_RESOURCE_ID).
    set(VU_RC_MANIFEST "1 24 \"${dir}/${target}.manifest\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set(depends ${VU_COMMIT_HEADER})
  if(arg_MANIFEST)
    list(APPEND depends ${dir}/${target}.manifest)
  endif()
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${depends}")
  add_dependencies(${target} vu_commit_header)
endfunction()
