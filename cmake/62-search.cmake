# backend/modules/search: the history search route group.
add_library(drovale_search STATIC backend/modules/search/routes.cpp)
target_link_libraries(drovale_search PUBLIC drovale_chat_store drovale_project_store drovale_projects_logic drovale_core
  drovale_http)

# Through HTTP on the real server binary.
drovale_test(search_api_test SOURCES tests/integration/search_test.cpp
  LIBS drovale_server_harness drovale_core Boost::url RUNS ai-drovale-server)
