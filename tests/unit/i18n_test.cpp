// Localised messages: language choice and key lookup with its fallbacks.
#include "backend/i18n.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace drovale;

TEST(I18n, LanguageComesFromTheFirstEntryOnly) {
  // Only the first entry counts: "de-DE,en;q=0.9" gives ru even though en comes next. Absent,
  // empty, "*" and other languages also give ru, while anything that begins with "en", in either
  // case and with blanks around it, gives en.
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {std::nullopt, "ru"},    {"", "ru"},           {"*", "ru"},
      {"de-DE,en;q=0.9", "ru"}, {"en", "en"},        {"EN", "en"},
      {"en-US,ru;q=0.8", "en"}, {" en-GB ;q=0.7", "en"}, {"english", "en"},
      {"ru-RU,en", "ru"},
  };
  for (auto [header, lang] : cases) EXPECT_EQ(i18n::get_lang(header), lang) << header.value_or("<absent>");
}

TEST(I18n, ShippedFilesHoldEveryKey) {
  i18n::set_locales_dir(std::string(DROVALE_SOURCE_DIR) + "/backend/locales");
  for (const char* key : {"chat_not_found", "project_not_found", "demo_project_readonly", "chat_busy",
                          "investigation_busy", "path_not_found", "path_not_directory", "path_not_readable",
                          "project_path_exists"}) {
    std::string full = std::string("errors.") + key;
    // A key that is not found comes back as it was given, so a different result means there is a
    // text.
    for (const char* lang : {"ru", "en"}) EXPECT_NE(i18n::t(full, lang), full) << lang << " " << key;
    // Catches an entry copied from one file to the other without being translated.
    EXPECT_NE(i18n::t(full, "ru"), i18n::t(full, "en")) << key;
  }
  EXPECT_EQ(i18n::t("errors.chat_not_found", "en"), "Chat not found");
}

TEST(I18n, LookupFallbacks) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = fs::temp_directory_path() / ("drovale-i18n-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // greet exists only in this file, which is what lets the test show that a single missing key
  // does not fall back to the other language.
  std::ofstream(dir / "ru.json") << R"({"errors": {"chat_not_found": "Чат не найден", "greet": "Привет, {name} {{x}}"}})";
  std::ofstream(dir / "en.json") << R"({"errors": {"chat_not_found": "Chat not found"}})";
  i18n::set_locales_dir(dir.string());
  EXPECT_EQ(i18n::t("errors.chat_not_found", "en"), "Chat not found");
  EXPECT_EQ(i18n::t("errors.chat_not_found"), "Чат не найден");
  EXPECT_EQ(i18n::t("errors.greet", "en"), "errors.greet");  // no fallback to the other file
  EXPECT_EQ(i18n::t("errors.nope", "ru"), "errors.nope");
  EXPECT_EQ(i18n::t("other.chat_not_found", "ru"), "other.chat_not_found");
  EXPECT_EQ(i18n::t("errors.chat_not_found.more", "ru"), "errors.chat_not_found.more");
  EXPECT_EQ(i18n::t("errors.greet", "ru"), "Привет, {name} {{x}}");  // no parameters: unchanged
  // Passing parameters switches formatting on: {name} is filled in and the doubled braces shrink
  // to single ones.
  EXPECT_EQ(i18n::t("errors.greet", "ru", {{"name", "Ира"}}), "Привет, Ира {x}");

  // The cache holds each file for the life of the process...
  std::ofstream(dir / "en.json") << R"({"errors": {"chat_not_found": "changed"}})";
  EXPECT_EQ(i18n::t("errors.chat_not_found", "en"), "Chat not found");
  // ...and a missing en.json gives the Russian texts.
  fs::remove(dir / "en.json");
  // Setting the folder again, even to the same path, drops the cached texts; without this the old
  // English text would still be returned.
  i18n::set_locales_dir(dir.string());
  EXPECT_EQ(i18n::t("errors.chat_not_found", "en"), "Чат не найден");

  std::ofstream(dir / "ru.json") << "{broken";
  i18n::set_locales_dir(dir.string());
  // A file that cannot be parsed is an error, unlike a missing key or a missing en.json.
  EXPECT_THROW(i18n::t("errors.chat_not_found", "ru"), std::exception);
  // The setting still points at this removed folder afterwards, so another test that looks up
  // texts has to set its own first.
  fs::remove_all(dir);
}
