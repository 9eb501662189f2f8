// Runs the table of questions through the model-free engine and prints how well it answered:
// the share of questions whose answering file is among the first three sources, the share whose
// cited lines hold the answering line, and the time per question. With a folder and a question
// it answers that one question there and prints the time and the answer (for large trees).
//
// usage: drovale-answers BACKEND_DIR [--verbose]
//        drovale-answers --ask FOLDER QUESTION
#include "tests/support/answer_cases.hpp"

#include "backend/json/writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace drovale::local;
using namespace drovale::local::testing;

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--ask") == 0) {
    const std::string root = std::filesystem::canonical(argv[2]).string();
    const auto started = std::chrono::steady_clock::now();
    SearchEngine engine(argv[3], "tree");
    int steps = 0;
    auto done = drive(engine, root, &steps);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%.3f s, %d steps\n%s\n", s, steps, drovale::json::dumps(done).c_str());
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: drovale-answers BACKEND_DIR [--verbose] | --ask FOLDER QUESTION\n");
    return 2;
  }
  const bool verbose = argc > 2 && std::strcmp(argv[2], "--verbose") == 0;
  const std::string backend = std::filesystem::canonical(argv[1]).string();
  const std::string python = python_stdlib().value_or("");
  int ran = 0, top3 = 0, line = 0;
  std::vector<double> times;
  for (const auto& c : answer_cases()) {
    CaseOutcome o = run_case(c, python, backend);
    if (!o.ran) continue;
    ++ran;
    if (o.rank >= 1 && o.rank <= 3) ++top3;
    if (o.line_cited) ++line;
    times.push_back(o.seconds);
    if (verbose) {
      std::printf("%-4s %-5s %-6s %6.3fs  %s -> %s:%d\n", o.rank >= 1 && o.rank <= 3 ? "ok" : "MISS",
                  o.line_cited ? "line" : "-", o.confidence.c_str(), o.seconds, c.question, c.file, o.line);
      if (!(o.rank >= 1 && o.rank <= 3 && o.line_cited)) {
        std::printf("     sources: %s\n", drovale::json::dumps(o.done["sources"]).c_str());
      }
    }
  }
  if (ran == 0) {
    std::printf("no tree to ask about (no Python standard library, no backend folder)\n");
    return 1;
  }
  std::sort(times.begin(), times.end());
  auto pct = [&](double p) { return times[std::min(times.size() - 1, static_cast<std::size_t>(p * times.size()))]; };
  std::printf("questions                       %d (Python standard library: %s)\n", ran,
              python.empty() ? "absent" : python.c_str());
  std::printf("file among the first 3 sources  %5.1f %%  (goal >= 85 %%)\n", 100.0 * top3 / ran);
  std::printf("cited lines hold the line       %5.1f %%  (goal >= 70 %%)\n", 100.0 * line / ran);
  std::printf("time per question               p50 %.3f s, p90 %.3f s  (goal p50 < 0.5 s)\n", pct(0.5), pct(0.9));
  return 0;
}
