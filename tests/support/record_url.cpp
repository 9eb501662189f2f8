// Windows test stand-in for a browser: `drovale-record-url FILE URL` writes URL (UTF-8) into
// FILE. Built for the GUI subsystem, so starting it opens no console window.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count != 3) return 2;
  const int n = WideCharToMultiByte(CP_UTF8, 0, args[2], -1, nullptr, 0, nullptr, nullptr);
  std::string url(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, args[2], -1, url.data(), n, nullptr, nullptr);
  FILE* out = _wfopen(args[1], L"wb");
  if (!out) return 1;
  std::fwrite(url.data(), 1, url.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
