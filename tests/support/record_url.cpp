// Windows test stand-in for a browser: `drovale-record-url FILE URL` writes URL (UTF-8) into
// FILE. Built for the GUI subsystem, so starting it opens no console window.
#include "backend/platform/command_line.hpp"
#include "backend/platform/utf8_path.hpp"

#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args = drovale::platform::program_arguments(argc, argv);
  if (args.size() != 3) return 2;
  std::ofstream out(drovale::platform::utf8_path(args[1]), std::ios::binary);
  out << args[2];
  out.close();
  return out ? 0 : 1;
}
