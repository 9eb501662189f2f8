# The local investigation engines and the seam through which the loop gets its replies: the
# remote service, a model on an OpenAI-compatible endpoint, or the model-free search
# (drovale_local); the Settings' checks of a model endpoint; and the scripted model endpoint the
# tests talk to.

add_library(drovale_local_model STATIC backend/modules/local/model_engine.cpp)
target_link_libraries(drovale_local_model PUBLIC drovale_ai drovale_run_registry drovale_tools drovale_settings_values
  drovale_core)

add_library(drovale_reply_sources STATIC backend/modules/ai/reply_source.cpp backend/modules/local/search_replies.cpp)
target_link_libraries(drovale_reply_sources PUBLIC drovale_ai drovale_local_model drovale_local drovale_core)

add_library(drovale_local_model_route STATIC backend/modules/settings/local_model_route.cpp)
target_link_libraries(drovale_local_model_route PUBLIC drovale_local_model drovale_core drovale_http)

# A scripted OpenAI-compatible endpoint on the fake service's server.
add_library(drovale_fake_model STATIC tests/support/fake_model.cpp)
target_link_libraries(drovale_fake_model PUBLIC drovale_fake_service)

drovale_test(model_engine_test SOURCES tests/unit/model_engine_test.cpp
  LIBS drovale_local_model drovale_fake_model drovale_platform)
drovale_test(local_engine_api_test SOURCES tests/integration/local_engine_test.cpp
  LIBS drovale_server_harness drovale_fake_model drovale_core RUNS ai-drovale-server)

# The scripted service process of the browser tests serves a scripted model too.
target_link_libraries(drovale-fake-service PRIVATE drovale_fake_model)
