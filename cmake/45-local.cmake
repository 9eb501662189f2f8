# The local investigation engine without a model: a search that reads the code through the
# tools' answers. Its test and the benchmark driver share one table of questions.
add_library(drovale_local STATIC backend/modules/local/search_engine.cpp)
target_link_libraries(drovale_local PUBLIC drovale_common drovale_text Boost::json)

add_library(drovale_answer_cases STATIC tests/support/answer_cases.cpp)
target_link_libraries(drovale_answer_cases PUBLIC drovale_local drovale_tools)

drovale_test(search_engine_test SOURCES tests/unit/search_engine_test.cpp LIBS drovale_answer_cases drovale_ai drovale_json)
set_source_files_properties(tests/unit/search_engine_test.cpp
  PROPERTIES COMPILE_DEFINITIONS DROVALE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# bench/answers.sh: the table's figures, and one question on a large tree.
add_executable(drovale-answers tests/support/answers_main.cpp)
target_link_libraries(drovale-answers PRIVATE drovale_answer_cases drovale_json)
