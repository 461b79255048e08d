# Debian's header-only libraries, as the targets vu_cli11 (CLI11, command
# lines) and vu_json (nlohmann/json).
#
# Linux: their own CMake packages.  The MinGW-w64 cross build must not see
# the system include folder (it holds Linux headers), so each library's own
# folder is linked into a folder of the build tree and only that is added.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  add_library(vu_cli11 INTERFACE)
  target_link_libraries(vu_cli11 INTERFACE CLI11::CLI11)
  add_library(vu_json INTERFACE)
  target_link_libraries(vu_json INTERFACE nlohmann_json::nlohmann_json)
  return()
endif()

set(VU_HEADERONLY_ROOT /usr/include CACHE PATH "Where Debian installs CLI/ and nlohmann/")
foreach(lib IN ITEMS cli11:CLI json:nlohmann)
  string(REPLACE ":" ";" parts ${lib})
  list(GET parts 0 name)
  list(GET parts 1 folder)
  if(NOT EXISTS ${VU_HEADERONLY_ROOT}/${folder})
    message(FATAL_ERROR "${VU_HEADERONLY_ROOT}/${folder} is missing: install libcli11-dev and nlohmann-json3-dev")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/_deps/include-${name})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${VU_HEADERONLY_ROOT}/${folder} ${dir}/${folder} SYMBOLIC)
  add_library(vu_${name} INTERFACE)
  target_include_directories(vu_${name} SYSTEM INTERFACE ${dir})
endforeach()
