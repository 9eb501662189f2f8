# backend/modules/local: the local investigation engines, with and without a model.
# The engine without a model: a search that reads the code through the tools' answers. Its test
# and the benchmark driver share one table of questions.
add_library(drovale_local STATIC backend/modules/local/search_engine.cpp backend/modules/local/definitions.cpp
  backend/modules/local/question_terms.cpp backend/modules/local/tool_texts.cpp backend/modules/local/words.cpp)
target_link_libraries(drovale_local PUBLIC drovale_common drovale_text Boost::json)

add_library(drovale_answer_cases STATIC tests/support/answer_cases.cpp)
target_link_libraries(drovale_answer_cases PUBLIC drovale_local drovale_tools)

drovale_test(search_engine_test SOURCES tests/unit/search_engine_test.cpp LIBS drovale_answer_cases drovale_ai drovale_json)
set_source_files_properties(tests/unit/search_engine_test.cpp
  PROPERTIES COMPILE_DEFINITIONS DROVALE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# bench/answers.sh: the table's figures, and one question on a large tree.
add_executable(drovale-answers tests/support/answers_main.cpp)
target_link_libraries(drovale-answers PRIVATE drovale_answer_cases drovale_json)

# The search as a source of the loop's replies (drovale_reply_sources picks it).
add_library(drovale_search_replies STATIC backend/modules/local/search_replies.cpp)
target_link_libraries(drovale_search_replies PUBLIC drovale_local drovale_core)

# The engine with a model on an OpenAI-compatible endpoint.
add_library(drovale_local_model STATIC backend/modules/local/model_engine.cpp)
target_link_libraries(drovale_local_model PUBLIC drovale_ai drovale_run_registry drovale_tools drovale_settings_values
  drovale_core)

# A scripted OpenAI-compatible endpoint on the fake service's server.
add_library(drovale_fake_model STATIC tests/support/fake_model.cpp)
target_link_libraries(drovale_fake_model PUBLIC drovale_fake_service)

drovale_test(model_engine_test SOURCES tests/unit/model_engine_test.cpp
  LIBS drovale_local_model drovale_fake_model drovale_platform)
drovale_test(local_engine_api_test SOURCES tests/integration/local_engine_test.cpp
  LIBS drovale_server_harness drovale_fake_model drovale_core RUNS ai-drovale-server)

# The scripted service process of the browser tests serves a scripted model too.
target_link_libraries(drovale-fake-service PRIVATE drovale_fake_model)
