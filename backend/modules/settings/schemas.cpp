/*
 * Derives the members of the settings answer and of the settings update from the one table of
 * setting keys, so a key added there appears in both. Each list is built on the first call and
 * then shared by later ones.
 */
#include "backend/modules/settings/schemas.hpp"

#include "backend/storage/setting_keys.hpp"

namespace drovale::settings {

namespace {

using database::SettingKey;
using http::ListedMember;
using http::Param;

// The type follows the key's initial value; whatever is neither a signed integer nor a boolean
// counts as a string.
Param::Type type_of(const SettingKey& k) {
  if (k.initial.is_int64()) return Param::Type::integer;
  if (k.initial.is_bool()) return Param::Type::boolean;
  return Param::Type::string;
}

std::optional<double> bound(std::optional<std::int64_t> b) {
  return b ? std::optional<double>(static_cast<double>(*b)) : std::nullopt;
}

}  // namespace

const std::vector<ListedMember>& Settings::members() {
  static const std::vector<ListedMember> members = [] {
    std::vector<ListedMember> out;
    for (const auto& k : database::SETTING_KEYS()) {
      // A secret is described as a flag that starts out false, matching the boolean to_record()
      // puts under the same name.
      if (k.secret) out.push_back({.name = answered_name(k), .type = Param::Type::boolean, .initial = false});
      else out.push_back({.name = std::string(k.name), .type = type_of(k), .initial = k.initial, .rule = {.ge = bound(k.at_least)}});
    }
    return out;
  }();
  return members;
}

const std::vector<ListedMember>& SettingsUpdate::members() {
  static const std::vector<ListedMember> members = [] {
    std::vector<ListedMember> out;
    for (const auto& k : database::SETTING_KEYS()) {
      // Secrets are taken here under their own names, as text to store. The upper bound and the
      // list of choices apply to changes only; the answer's members carry just the lower bound.
      out.push_back({.name = std::string(k.name),
                     .type = type_of(k),
                     .optional = true,
                     .rule = {.ge = bound(k.at_least), .le = bound(k.change_at_most), .one_of = k.change_one_of}});
    }
    return out;
  }();
  return members;
}

}  // namespace drovale::settings
