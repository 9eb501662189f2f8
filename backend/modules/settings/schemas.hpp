#pragma once
// Records of the settings route group.
#include "backend/http/records.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace drovale::settings {

// The answer of GET and PUT /api/settings: every declared key (database::SETTING_KEYS) in its
// order, each the stored value or, where the table has no row, the key's default; a secret only
// as whether it is set. A stored value is held to its type and least value.
struct Settings {
  boost::json::object values;
  static const std::vector<http::ListedMember>& members();
};

// Body of PUT /api/settings: any subset of the declared keys; absent or null members are not
// written. Changes are held to every bound of their key.
struct SettingsUpdate {
  boost::json::object values;
  static const std::vector<http::ListedMember>& members();
};

// Body of the model endpoint's checks: the values being edited, each falling back to the stored
// one when absent (the stored key is used unless another is given).
struct LocalModelProbe {
  std::optional<std::string> local_model_url;
  std::optional<std::string> local_model_name;
  std::optional<std::string> local_model_api_key;
};
BOOST_DESCRIBE_STRUCT(LocalModelProbe, (), (local_model_url, local_model_name, local_model_api_key))

// The models the endpoint lists (GET {local_model_url}/models).
struct LocalModelList {
  std::vector<std::string> models;
};
BOOST_DESCRIBE_STRUCT(LocalModelList, (), (models))

// The Test button's answer: whether the endpoint answers and knows the model, in one line.
struct LocalModelTest {
  bool ok = false;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(LocalModelTest, (), (ok, message))

}  // namespace drovale::settings
