# backend/modules/ai: the service protocol, the run registry, the engine and the fake service.
# The scripted fake investigation service of the tests (plain HTTP and HTTPS).
add_library(drovale_fake_service STATIC tests/support/fake_service.cpp)
target_link_libraries(drovale_fake_service PUBLIC drovale_common Boost::json OpenSSL::SSL OpenSSL::Crypto)

# The service protocol of the investigation engine (the loop builds on it): failure kinds,
# request bodies, signing, reply reading and sending.
add_library(drovale_ai STATIC backend/modules/ai/failures.cpp backend/modules/ai/requests.cpp
  backend/modules/ai/signing.cpp backend/modules/ai/reply.cpp backend/modules/ai/sending.cpp)
target_link_libraries(drovale_ai PUBLIC drovale_http_client drovale_settings_values drovale_json drovale_text Boost::json)

drovale_test(protocol_test SOURCES tests/unit/protocol_test.cpp LIBS drovale_ai drovale_fake_service drovale_platform)

# The runs of this process: one record per chat, and the readers that replay a run's frames.
add_library(drovale_run_registry STATIC backend/modules/ai/run_registry.cpp)
target_link_libraries(drovale_run_registry PUBLIC drovale_core)

# The seam through which the loop gets its replies: the remote service, a model on an
# OpenAI-compatible endpoint (drovale_local_model), or the model-free search
# (drovale_search_replies); the last two are declared in cmake/55-local.cmake.
add_library(drovale_reply_sources STATIC backend/modules/ai/reply_source.cpp)
target_link_libraries(drovale_reply_sources PUBLIC drovale_ai drovale_local_model drovale_search_replies drovale_core)

# The loop with its simulated-fault mode, its frames and its tool arguments.
add_library(drovale_engine STATIC backend/modules/ai/drovale_loop.cpp backend/modules/ai/fault_mode.cpp
  backend/modules/ai/frames.cpp backend/modules/ai/tool_args.cpp)
target_link_libraries(drovale_engine PUBLIC drovale_ai drovale_reply_sources drovale_run_registry drovale_chat_store drovale_core drovale_tools
  drovale_citations)

drovale_test(drovale_loop_test SOURCES tests/unit/drovale_loop_test.cpp
  LIBS drovale_engine drovale_fake_service drovale_server_harness)

# The scripted service as a process of its own, for the browser tests.
add_executable(drovale-fake-service tests/support/fake_service_main.cpp)
target_link_libraries(drovale-fake-service PRIVATE drovale_fake_service drovale_platform)
drovale_test(fake_service_cli_test SOURCES tests/integration/fake_service_cli_test.cpp LIBS drovale_platform
  RUNS drovale-fake-service)
