# Fuzz targets of every parser the outside reaches (tests/fuzz/*_fuzz.cpp), each with its corpus
# in tests/fuzz/corpus/<name>/. The normal build links each target to a replay main and CTest
# feeds it its whole corpus (fuzz_<name>_replay). A build configured with -DDROVALE_FUZZ=ON
# (Clang, make fuzz) links the same targets to libFuzzer instead; its compile flags come from the
# configure line, so the libraries it instruments are the very ones the program links.
# Linux only: the fixtures are POSIX trees, and the Windows build runs no replay.
if(WIN32)
  return()
endif()
option(DROVALE_FUZZ "Link the fuzz targets to libFuzzer (Clang) rather than to the replay main" OFF)

set(DROVALE_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
if(NOT DROVALE_FUZZ)
  add_library(drovale_fuzz_replay STATIC ${DROVALE_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(drovale_fuzz_replay PUBLIC drovale_common)
endif()
add_library(drovale_fuzz_support STATIC ${DROVALE_FUZZ_DIR}/support.cpp)
target_link_libraries(drovale_fuzz_support PUBLIC drovale_common)

# drovale_fuzz(NAME LIBS...): tests/fuzz/NAME_fuzz.cpp as the program fuzz_NAME.
function(drovale_fuzz name)
  add_executable(fuzz_${name} ${DROVALE_FUZZ_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE drovale_common drovale_fuzz_support ${ARGN})
  if(DROVALE_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(fuzz_${name} PRIVATE drovale_fuzz_replay)
  add_test(NAME fuzz_${name}_replay COMMAND fuzz_${name} ${DROVALE_FUZZ_DIR}/corpus/${name})
  set_tests_properties(fuzz_${name}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

drovale_fuzz(http_request drovale_http)
drovale_fuzz(url_query drovale_http)
drovale_fuzz(json_reader drovale_json)
drovale_fuzz(service_reply drovale_ai)
drovale_fuzz(tool_arguments drovale_tools)
drovale_fuzz(glob drovale_tools)
drovale_fuzz(content_match drovale_tools)
drovale_fuzz(path_confinement drovale_tools)
drovale_fuzz(config drovale_core drovale_tools)
drovale_fuzz(search_query drovale_search)
