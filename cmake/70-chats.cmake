# Investigations end to end: the loop and the run registry (engine), the chats route group, and
# their tests through the real server binary with the fake service.
add_library(drovale_engine STATIC backend/modules/ai/drovale_loop.cpp)
target_link_libraries(drovale_engine PUBLIC drovale_ai drovale_core drovale_tools)

add_library(drovale_chats STATIC backend/modules/chats/routes.cpp)
target_link_libraries(drovale_chats PUBLIC drovale_engine drovale_projects drovale_core drovale_http)

drovale_test(chats_api_test SOURCES tests/integration/chats_test.cpp
  LIBS drovale_server_harness drovale_fake_service drovale_core RUNS ai-drovale-server)
drovale_test(drovale_loop_test SOURCES tests/unit/drovale_loop_test.cpp
  LIBS drovale_engine drovale_fake_service drovale_server_harness)
