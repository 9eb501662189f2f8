#pragma once
// POST /api/settings/local-model/models and POST /api/settings/local-model/test: the Settings'
// checks of a local model endpoint, on the values being edited (each falls back to the stored
// one). The list is GET {local_model_url}/models; the test says in one line whether the endpoint
// answers and knows the model. POST, not GET: they send the stored key to an address of the
// body's choosing, which no other site's page may ask for (the guard refuses foreign origins).
#include "backend/http/route.hpp"

namespace drovale::settings {

void add_local_model_routes(http::Router& router);

}  // namespace drovale::settings
