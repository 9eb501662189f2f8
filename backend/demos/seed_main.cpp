// ai-drovale-seed DB_PATH SEEDS_DIR: the launcher's demonstration import on its own. Skipped
// files go to standard error, one line each; exit 1 with the reason when nothing could be done.
#include "backend/demos/importer.hpp"

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ai-drovale-seed DB_PATH SEEDS_DIR\n";
    return 2;
  }
  try {
    auto r = drovale::demos::seed(argv[1], argv[2]);
    for (const auto& line : r.skipped) std::cerr << line << "\n";
    std::cout << "Imported " << r.imported << ", already present " << r.already_present << ", skipped "
              << r.skipped.size() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
