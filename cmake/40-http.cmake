# backend/http: the web server, the outgoing HTTP client, and the harness that starts the server.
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

# The outgoing HTTP client that speaks to the investigation service.
add_library(drovale_http_client STATIC backend/http/client/client.cpp)
target_link_libraries(drovale_http_client PUBLIC drovale_common drovale_trust_store Boost::url OpenSSL::SSL
  OpenSSL::Crypto)

drovale_test(http_client_test SOURCES tests/unit/http_client_test.cpp LIBS drovale_http_client drovale_fake_service)
