#pragma once
// Every settings key, declared once: its name, default (whose JSON kind, text, integer or
// boolean, is the key's type), bounds, and whether it is a secret. The default rows (init_db),
// the records of GET and PUT /api/settings with their validation and API description, the
// logging reconfiguration and the tests' expectations all come from this one table, so a new
// key is one more entry at its end (see "Adding a setting" in docs/design.md).
//
// The API answers the keys in the order of the table. Default rows are inserted in that order
// too, except where an entry names the row it follows (`row_after`): rows written by earlier
// versions keep their places.
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::database {

struct SettingKey {
  std::string_view name;
  boost::json::value initial;  // a text, an integer or a boolean; also the key's type
  // Integers: the least value, for what is stored as for what a change writes.
  std::optional<std::int64_t> at_least{};
  // What a change must meet besides: a value stored before such a bound existed still reads back.
  std::optional<std::int64_t> change_at_most{};
  std::vector<std::string> change_one_of{};
  // Written by a change, never answered: the answer has `<name>_set`, whether a non-empty
  // value is stored. Texts only.
  bool secret = false;
  // A change of it reconfigures logging.
  bool logging = false;
  // The default row follows this key's row instead of the previous entry's.
  std::string_view row_after{};
};

// In the order of the API's answers; checked when first used (names, types, row_after).
const std::vector<SettingKey>& SETTING_KEYS();

// The entry of a key; throws std::out_of_range for a key that is not declared.
const SettingKey& setting_key(std::string_view name);

// The member of the answer that stands for a key: its name, or `<name>_set` for a secret.
std::string answered_name(const SettingKey& key);

}  // namespace drovale::database
