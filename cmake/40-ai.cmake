# Speaking to the investigation service: the outgoing HTTP client, the service protocol, the
# update check and registration routes, and the fake service the tests talk to.
add_library(drovale_http_client STATIC backend/http/client/client.cpp)
target_link_libraries(drovale_http_client PUBLIC drovale_common drovale_trust_store Boost::url OpenSSL::SSL
  OpenSSL::Crypto)

# The scripted fake investigation service of the tests (plain HTTP and HTTPS).
add_library(drovale_fake_service STATIC tests/support/fake_service.cpp)
target_link_libraries(drovale_fake_service PUBLIC drovale_common Boost::json OpenSSL::SSL OpenSSL::Crypto)

drovale_test(http_client_test SOURCES tests/unit/http_client_test.cpp LIBS drovale_http_client drovale_fake_service)


# The service protocol of the investigation engine (the loop builds on it): failure kinds,
# request bodies, signing, reply reading and sending.
add_library(drovale_ai STATIC backend/modules/ai/failures.cpp backend/modules/ai/requests.cpp
  backend/modules/ai/signing.cpp backend/modules/ai/reply.cpp backend/modules/ai/sending.cpp)
target_link_libraries(drovale_ai PUBLIC drovale_http_client drovale_settings_values drovale_json drovale_text Boost::json)

drovale_test(protocol_test SOURCES tests/unit/protocol_test.cpp LIBS drovale_ai drovale_fake_service drovale_platform)

# The update check (GET /api/update-status, POST /api/check-update) and client registration
# (POST /api/register-key) route groups of the settings module.
add_library(drovale_update STATIC backend/modules/settings/server_info_route.cpp)
target_link_libraries(drovale_update PUBLIC drovale_ai drovale_core drovale_http)
add_library(drovale_register STATIC backend/modules/settings/register_route.cpp)
target_link_libraries(drovale_register PUBLIC drovale_ai drovale_core drovale_http drovale_platform OpenSSL::Crypto)
drovale_test(server_info_route_test SOURCES tests/unit/server_info_route_test.cpp LIBS drovale_update drovale_fake_service)
drovale_test(register_route_test SOURCES tests/unit/register_route_test.cpp LIBS drovale_register)

drovale_test(update_check_api_test SOURCES tests/integration/update_check_test.cpp
  LIBS drovale_fake_service drovale_server_harness RUNS ai-drovale-server)
drovale_test(register_key_api_test SOURCES tests/integration/register_key_test.cpp
  LIBS drovale_fake_service drovale_server_harness RUNS ai-drovale-server)

# The scripted service as a process of its own, for the browser tests.
add_executable(drovale-fake-service tests/support/fake_service_main.cpp)
target_link_libraries(drovale-fake-service PRIVATE drovale_fake_service drovale_platform)
drovale_test(fake_service_cli_test SOURCES tests/integration/fake_service_cli_test.cpp LIBS drovale_platform
  RUNS drovale-fake-service)
