// ai-drovale-server: the development entry. Serves `app` on the configuration's HOST and PORT,
// with none of the launcher's work (no port question, no demonstration import, no browser).
// scripts/dev.sh restarts it when a source file changes.
#include "backend/config.hpp"
#include "backend/error_text.hpp"
#include "backend/main.hpp"

#include <exception>
#include <iostream>

int main() {
  try {
    const auto& cfg = drovale::config::get();
    return drovale::run_server(cfg.HOST, cfg.PORT);
  } catch (const std::exception& e) {
    std::cerr << "ERROR:    " << drovale::error_text(e) << std::endl;
    return 1;
  }
}
