# The web layer: server, router, records and validation, static files, API description, guard.
add_library(drovale_http STATIC
  backend/http/route.cpp
  backend/http/records.cpp
  backend/http/dispatch.cpp
  backend/http/guard.cpp
  backend/http/static_files.cpp
  backend/http/openapi.cpp
  backend/http/bulk_send.cpp
  backend/http/server.cpp)
target_link_libraries(drovale_http PUBLIC drovale_common drovale_core drovale_json drovale_sockets Boost::json
  Boost::url OpenSSL::Crypto)
# Route declarations and member rules are written with designated initializers that name only
# what differs from the defaults.
target_compile_options(drovale_http PUBLIC -Wno-missing-field-initializers)

drovale_test(http_records_test SOURCES tests/unit/http_records_test.cpp LIBS drovale_http)

# Test support: the real server binary on a free port, and a blocking HTTP client.
add_library(drovale_server_harness STATIC tests/support/server_harness.cpp tests/support/child_process.cpp)
target_link_libraries(drovale_server_harness PUBLIC drovale_common drovale_core drovale_platform Boost::json)
target_compile_options(drovale_server_harness PUBLIC -Wno-missing-field-initializers)

drovale_test(http_router_test SOURCES tests/unit/http_router_test.cpp LIBS drovale_http drovale_server_harness)


# The application: route groups in their documented order, front-end routes, start-up hook.
add_library(drovale_app STATIC backend/main.cpp)
target_link_libraries(drovale_app PUBLIC drovale_http drovale_core drovale_stop_events drovale_settings
  drovale_register drovale_update drovale_local_model_route drovale_projects drovale_chats drovale_search)

add_executable(ai-drovale-server backend/server_main.cpp)
target_link_libraries(ai-drovale-server PRIVATE drovale_app)

drovale_test(web_api_test SOURCES tests/integration/web_test.cpp LIBS drovale_server_harness RUNS ai-drovale-server)

if(WIN32)
  # The console's stop events end the server and the launcher as SIGINT does on Linux.
  drovale_test(server_stop_windows_test SOURCES tests/integration/server_stop_windows_test.cpp
    LIBS drovale_core drovale_platform RUNS ai-drovale-server ai-drovale)
endif()
