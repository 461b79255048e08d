# Release builds: -DVU_RELEASE=ON, as scripts/release.sh configures them.
#
# The release is the tested configuration (RelWithDebInfo's optimisation)
# without debug information and without symbols, and it is reproducible:
# the same commit built in any two folders gives byte-identical files.
# - No build path reaches a binary: source and build folders are mapped to
#   "." and "build" for __FILE__ and anything else the compiler records.
# - No time: Windows files get no PE time stamp; a date, where one is ever
#   needed, comes from SOURCE_DATE_EPOCH (the commit's date, set by
#   scripts/release.sh; GCC reads it for __DATE__ and __TIME__).
# - The version resources are built by windres, which writes no time.
option(VU_RELEASE "Reproducible release build: no debug information, no symbols, no build paths, no time stamps" OFF)
if(NOT VU_RELEASE)
  return()
endif()
if(MSVC)
  message(FATAL_ERROR "VU_RELEASE is made with GCC (MinGW-w64 for Windows)")
endif()

# Later maps win in GCC, so the build folder (often inside the sources)
# comes second.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-g0>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
add_link_options(-s)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
