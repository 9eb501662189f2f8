// Windows test child: writes each argument as the system splits its command line (UTF-8, each
// followed by a NUL byte), then copies its standard input to standard output. Exits with the
// status named by the environment variable ECHO_EXIT (0 when unset).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string out;
  for (int i = 1; i < count; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(static_cast<std::size_t>(n), '\0');  // with its NUL
    WideCharToMultiByte(CP_UTF8, 0, args[i], -1, a.data(), n, nullptr, nullptr);
    out += a;
  }
  LocalFree(args);
  std::fwrite(out.data(), 1, out.size(), stdout);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) std::fwrite(buf, 1, n, stdout);
  const char* code = std::getenv("ECHO_EXIT");
  if (code != nullptr && std::string(code) == "sleep") Sleep(60000);
  return code != nullptr ? std::atoi(code) : 0;
}
