// The built-in content matcher: any pattern compiled as the built-in search compiles it, then a
// file of fuzzed text scanned twice, for matches only (where the block search and the required
// letter may skip lines) and line by line; both must find the same lines, the lines must be
// those of the text (line ends "\n", "\r\n", "\r"; bytes that are not UTF-8 dropped; a NUL byte
// makes the file binary), and each line must match exactly when PCRE2 itself, without JIT,
// finds the pattern in the line with "\n" at its end. Input: the pattern, a 0xFF byte (never
// part of a pattern that compiles), then the text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "backend/text/utf8.hpp"
#include "backend/tools/limits.hpp"
#include "backend/tools/tool_error.hpp"
#include "backend/tools/scan.hpp"
#include "tests/fuzz/support.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace scan = drovale::tools::scan;
using drovale::fuzz::check;

std::string& file_path() {
  static std::string path;
  return path;
}

struct Line {
  std::string text;
  bool terminated;
};

std::vector<Line> model_lines(std::string_view text) {
  std::vector<Line> out;
  if (text.find('\0') != std::string_view::npos) return out;  // binary in its first 64 KiB
  const std::string decoded = drovale::text::decode_ignore(text);
  std::size_t i = 0;
  while (i < decoded.size()) {
    std::size_t j = decoded.find_first_of("\r\n", i);
    if (j == std::string::npos) {
      out.push_back({decoded.substr(i), false});
      break;
    }
    out.push_back({decoded.substr(i, j - i), true});
    i = j + ((decoded[j] == '\r' && j + 1 < decoded.size() && decoded[j + 1] == '\n') ? 2 : 1);
  }
  return out;
}

// PCRE2 on its own (no JIT): 1 match, 0 none, -1 it could not decide. Its step limit is kept
// low: a line it gives up on is simply not checked, and catastrophic patterns stay cheap here.
int oracle(pcre2_code* code, const Line& line) {
  const std::string subject = line.text + (line.terminated ? "\n" : "");
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(pcre2_match_data_create_from_pattern(code, nullptr),
                                                                        &pcre2_match_data_free);
  static pcre2_match_context* limits = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, 200'000);
    return c;
  }();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md.get(), limits);
  if (rc >= 0) return 1;
  return rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string shm = "/dev/shm";
  file_path() = (std::filesystem::is_directory(shm) ? shm + "/drovale-fuzz-scan-" + std::to_string(::getpid())
                                                    : drovale::fuzz::scratch_folder("scan") + "/text");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern, text] = drovale::fuzz::split(drovale::fuzz::bytes(data, size), '\xff');
  scan::Pattern compiled(pattern);
  if (!compiled.error().empty()) return 0;
  drovale::fuzz::write_file(file_path(), text);

  std::vector<std::uint64_t> matched_only;
  std::map<std::uint64_t, std::pair<std::string, bool>> every;
  try {
    check(scan::scan_file(file_path(), compiled, false,
                          [&](std::uint64_t i, std::string_view, bool matched) {
                            check(matched, "a line handed over as a match is none");
                            matched_only.push_back(i);
                            return true;
                          }),
          "the text file could not be scanned");
    check(scan::scan_file(file_path(), compiled, true,
                          [&](std::uint64_t i, std::string_view line, bool matched) {
                            check(every.emplace(i, std::pair{std::string(line), matched}).second, "a line handed over twice");
                            return true;
                          }),
          "the text file could not be scanned");
  } catch (const scan::Undecided&) {
    return 0;  // answered as an error by the tool, never as "no match"
  }

  const std::vector<Line> lines = model_lines(text);
  check(every.size() == lines.size(), "the scan's lines differ from the text's",
        std::to_string(every.size()) + " vs " + std::to_string(lines.size()));
  std::vector<std::uint64_t> flagged;
  int err = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS,
                    &err, &offset, nullptr),
      &pcre2_code_free);
  check(code != nullptr, "the pattern compiles once only");
  for (std::uint64_t i = 0; i < lines.size(); ++i) {
    const auto& [shown, matched] = every.at(i);
    check(shown == lines[i].text, "a line's text differs from the text's", shown + "\n---\n" + lines[i].text);
    if (matched) flagged.push_back(i);
    const int expected = oracle(code.get(), lines[i]);
    if (expected >= 0) check(matched == (expected == 1), "a line's match differs from PCRE2's", lines[i].text);
  }
  check(flagged == matched_only, "the block search found other lines than the line by line one");
  return 0;
}
