#pragma once
// The one SQLite file (config's DB_PATH): its schema and its upgrades, run by init_db at start.
//
// init_db creates the data folder (0700) and the file (0600, before SQLite creates it, so its
// journal and WAL files follow) when missing, runs the schema script whole (every statement
// "IF NOT EXISTS"), records the schema and program versions in the one _meta row, adds the
// columns of MIGRATIONS a file made by an earlier version lacks, rebuilds once the full-text
// tables an earlier version made without their prefix index, and writes the missing default
// settings. Every step finds what an earlier start did and leaves it, so a second start changes
// nothing and a start stopped half way is finished by the next; an earlier build keeps working
// on a file this one has upgraded (columns and tables are only ever added).
#include <filesystem>
#include <string_view>
#include <vector>

namespace drovale::database {

// The schema script, run whole by init_db.
extern const std::string_view DDL;

// A column added after the first release: added to files that lack it.
struct Migration {
  std::string_view table, column, type;
};
extern const std::vector<Migration> MIGRATIONS;

// Blocking; throws (DbError, filesystem_error) on failure. Without a path: DB_PATH.
void init_db();
void init_db(const std::filesystem::path& db_path);

}  // namespace drovale::database
