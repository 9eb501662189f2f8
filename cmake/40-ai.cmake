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
