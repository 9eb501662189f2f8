#pragma once
// The demonstration importer: writes the finished investigations of the seeds folder (one
// `<owner>--<repo>--q<N>.json` file each) into the program's database on the first start.
//
// A demonstration is a project under "/demo/", a chat, the question, the interim steps and the
// final answer. The database must already hold the schema (the launcher initialises it first).
// A second run adds nothing: a chat is known by its project path and title. Projects outside
// "/demo/" are never read or written. Each file goes in one transaction, so a demonstration is
// there whole or not at all.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace drovale::demos {

struct SeedResult {
  int imported = 0;
  int already_present = 0;
  // One line per file that could not be imported: "Skipped demonstration NAME: reason".
  std::vector<std::string> skipped;
};

// Imports every demonstration file of `seeds_dir` into the database at `db_path`. A broken
// file is skipped (and named in the result); the rest are imported. Throws std::runtime_error
// when nothing can be imported: the seeds folder cannot be read, the database file is missing
// (it is never created here) or holds no schema, or the database fails.
SeedResult seed(const std::filesystem::path& db_path, const std::filesystem::path& seeds_dir);

}  // namespace drovale::demos
