# backend/modules/chats: the chat store, the citations' check and the chats route group.
# Their tests run through the real server binary with the fake service.

# The one unit that knows the chats and messages columns (the loop, the chats routes and search
# use it).
add_library(drovale_chat_store STATIC backend/modules/chats/store.cpp)
target_link_libraries(drovale_chat_store PUBLIC drovale_core drovale_json drovale_http)

# What an answer's sources said when it was stored, and whether they still say it.
add_library(drovale_citations STATIC backend/modules/chats/citations.cpp)
target_link_libraries(drovale_citations PUBLIC drovale_projects drovale_core OpenSSL::Crypto)

add_library(drovale_chats STATIC backend/modules/chats/routes.cpp backend/modules/chats/sources_route.cpp)
target_link_libraries(drovale_chats PUBLIC drovale_engine drovale_chat_store drovale_project_store drovale_projects drovale_core
  drovale_http)

drovale_test(citations_test SOURCES tests/unit/citations_test.cpp LIBS drovale_citations)
drovale_test(chats_api_test SOURCES tests/integration/chats_test.cpp
  LIBS drovale_server_harness drovale_fake_service drovale_core RUNS ai-drovale-server)
drovale_test(sources_status_api_test SOURCES tests/integration/sources_status_test.cpp
  LIBS drovale_server_harness drovale_fake_service drovale_core RUNS ai-drovale-server)
drovale_test(chat_pages_api_test SOURCES tests/integration/chat_pages_test.cpp
  LIBS drovale_server_harness drovale_core Boost::url RUNS ai-drovale-server)
