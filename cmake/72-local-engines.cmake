# The Settings' checks of a model endpoint.
add_library(drovale_local_model_route STATIC backend/modules/settings/local_model_route.cpp)
target_link_libraries(drovale_local_model_route PUBLIC drovale_local_model drovale_core drovale_http)
