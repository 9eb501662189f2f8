// The regular files the tools read: what opens, what is refused with which errno, and reading to
// the end with the size the system tells.
#include "backend/platform/input_file.hpp"
#include "backend/platform/utf8_path.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
namespace platform = drovale::platform;

namespace {

// Gives each test a directory holding one empty folder, and at() to name entries in it as the text
// that InputFile takes.
class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not share a directory.
    // Anything left by an interrupted run is removed first.
    dir_ = fs::temp_directory_path() / ("drovale-input-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char* name) const { return platform::path_text(dir_ / platform::utf8_path(name)); }
  fs::path dir_;
};

}  // namespace

TEST_F(InputFileTest, ReadsARegularFileToItsEnd) {
  const std::string body(100000, 'x');
  // Binary mode keeps the byte count exact: 100000 plus 3 makes the 100003 that size() must
  // report.
  std::ofstream(dir_ / platform::utf8_path("файл.txt"), std::ios::binary) << body << "end";
  platform::InputFile file(at("файл.txt"));
  ASSERT_TRUE(file.is_open()) << file.error();
  EXPECT_EQ(file.size(), static_cast<std::int64_t>(body.size() + 3));
  file.expect_sequential();
  std::string got;
  char buf[4096];
  // The size is well above the buffer's 4096 bytes, so many reads are needed. The loop ends on
  // zero or a negative result.
  for (std::int64_t n; (n = file.read(buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(got, body + "end");
  // Reading again at the end must still give 0, not an error.
  EXPECT_EQ(file.read(buf, sizeof buf), 0);
}

TEST_F(InputFileTest, RefusesWhatIsNotAFile) {
  {
    platform::InputFile missing(at("missing.txt"));
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.error(), ENOENT);
  }
  {
    platform::InputFile folder(at("folder"));
    EXPECT_FALSE(folder.is_open());
    // The exact errno is checked further down, outside Windows.
    EXPECT_NE(folder.error(), 0);
  }
#if !defined(_WIN32)
  // Opened without blocking although nobody writes to it, and refused.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  platform::InputFile pipe(at("pipe"));
  EXPECT_FALSE(pipe.is_open());
  EXPECT_EQ(pipe.error(), EINVAL);
  platform::InputFile folder(at("folder"));
  EXPECT_EQ(folder.error(), EINVAL);
#endif
}
