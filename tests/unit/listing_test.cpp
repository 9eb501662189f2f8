// Folder listings and entry types as the walker reads them, on a real folder: what each kind of
// entry is with its link followed and not, and the listing's names and types.
#include "backend/platform/listing.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/links.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
namespace platform = drovale::platform;
using platform::EntryKind;

namespace {

// Gives each test a real folder of its own under the system's temporary folder, holding one
// subfolder and two files, one with a non-ASCII name. The tests add what else they need, and
// TearDown removes the whole tree.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drovale-listing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of a run that ended before TearDown would otherwise add entries and break the
    // exact count of names.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test looks at it.
    std::ofstream(dir_ / "file.txt") << "x";
    std::ofstream(dir_ / platform::utf8_path("Проект.txt")) << "y";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char* name) const { return platform::path_text(dir_ / platform::utf8_path(name)); }
  fs::path dir_;
};

}  // namespace

TEST_F(Listing, WhatEachEntryIs) {
  bool links = drovale::testing::make_symlink(dir_ / "file.txt", dir_ / "to-file");
  // The && stops at the first link that cannot be made, so links is true only when all three
  // exist.
  links = links && drovale::testing::make_symlink(dir_ / "folder", dir_ / "to-folder");
  links = links && drovale::testing::make_symlink(dir_ / "gone", dir_ / "dangling");
#if !defined(_WIN32)
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
#endif
  struct Case {
    const char* name;
    bool needs_links;
    EntryKind unfollowed;
    bool link;
    EntryKind followed;
  };
  // An unfollowed link has kind missing and differs from an absent name only by its link flag.
  // Followed, a dangling link gives the same facts as an absent name.
  const Case cases[] = {
      {"file.txt", false, EntryKind::file, false, EntryKind::file},
      {"Проект.txt", false, EntryKind::file, false, EntryKind::file},
      {"folder", false, EntryKind::folder, false, EntryKind::folder},
      {"missing", false, EntryKind::missing, false, EntryKind::missing},
      {"to-file", true, EntryKind::missing, true, EntryKind::file},
      {"to-folder", true, EntryKind::missing, true, EntryKind::folder},
      {"dangling", true, EntryKind::missing, true, EntryKind::missing},
#if !defined(_WIN32)
      {"pipe", false, EntryKind::special, false, EntryKind::special},
#endif
  };
  for (const auto& c : cases) {
    if (c.needs_links && !links) continue;  // a system that makes no links here
    SCOPED_TRACE(c.name);
    const auto unfollowed = platform::entry_facts(at(c.name), false);
    EXPECT_EQ(unfollowed.kind, c.unfollowed);
    EXPECT_EQ(unfollowed.link, c.link);
    const auto followed = platform::entry_facts(at(c.name), true);
    EXPECT_EQ(followed.kind, c.followed);
    EXPECT_FALSE(followed.link);
  }
}

TEST_F(Listing, NamesWithoutDotsAndTheirTypes) {
  // The stale entry shows that a read replaces the vector's contents: if it were kept, the map
  // would hold 4 names, not 3. "." and ".." would also raise the count.
  std::vector<platform::RawEntry> out{{"stale", DT_REG}};
  ASSERT_EQ(platform::read_directory(platform::path_text(dir_), out), 0);
  std::map<std::string, unsigned char> names;
  // Keyed by name, since a directory gives its entries in no fixed order.
  for (const auto& e : out) names[e.name] = e.type;
  ASSERT_EQ(names.size(), 3u);
  for (const auto& [name, type] : names) {
    // DT_UNKNOWN is allowed where the file system gives no types.
    const unsigned char expected = name == "folder" ? DT_DIR : DT_REG;
    // The cast prints the type as a number, not as a character.
    EXPECT_TRUE(type == expected || type == DT_UNKNOWN) << name << " " << int(type);
  }
  EXPECT_TRUE(names.count("Проект.txt"));
  // Failures come back as errno values, where 0 means success.
  EXPECT_EQ(platform::read_directory(at("missing"), out), ENOENT);
  EXPECT_EQ(platform::read_directory(at("file.txt"), out), ENOTDIR);
}
