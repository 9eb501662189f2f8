#pragma once
// Test support for servers that talk to the fake service: a data folder whose database already
// holds `drovale_server_url`, so that even the start-up update check of a fresh server asks the
// fake service (and nothing beyond loopback).
//
//   FakeService svc;
//   auto data = drovale::testing::prepare_data_dir(svc.url("/public/investigations"));
//   ServerHarness server({.data_dir = data});
//   ...
//   std::filesystem::remove_all(data);
#include <filesystem>
#include <string>

namespace drovale::testing {

// A new temporary folder with an initialised app.db whose drovale_server_url is `service_url`.
std::filesystem::path prepare_data_dir(const std::string& service_url);

}  // namespace drovale::testing
