# backend/modules/settings: its values and its routes (settings, update, registration, model checks).
# Readers of the settings map, shared by the settings routes and the investigation engine.
add_library(drovale_settings_values STATIC backend/modules/settings/values.cpp)
target_link_libraries(drovale_settings_values PUBLIC drovale_common drovale_json Boost::json)

# The settings route group (GET/PUT /api/settings).
add_library(drovale_settings STATIC backend/modules/settings/routes.cpp backend/modules/settings/schemas.cpp)
target_link_libraries(drovale_settings PUBLIC drovale_core drovale_http drovale_settings_values)
drovale_test(settings_api_test SOURCES tests/integration/settings_api_test.cpp LIBS drovale_core drovale_server_harness
  RUNS ai-drovale-server)

# The update check (GET /api/update-status, POST /api/check-update) and client registration
# (POST /api/register-key) route groups.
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

# The Settings' checks of a model endpoint (its tests, with the scripted model endpoint, are
# local_engine_api_test in cmake/55-local.cmake).
add_library(drovale_local_model_route STATIC backend/modules/settings/local_model_route.cpp)
target_link_libraries(drovale_local_model_route PUBLIC drovale_local_model drovale_core drovale_http)
