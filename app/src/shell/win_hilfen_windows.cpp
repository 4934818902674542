#include "shell/win_hilfen_windows.h"

#include <fmt/format.h>

namespace shell::win {

std::wstring breit(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring aus(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), aus.data(), n);
  return aus;
}

std::string schmal(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string aus(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), aus.data(), n, nullptr,
                      nullptr);
  return aus;
}

std::string os_fehler(DWORD code) {
  wchar_t* puffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
  std::wstring text;
  if (n != 0 && puffer != nullptr) text.assign(puffer, n);
  if (puffer != nullptr) LocalFree(puffer);
  // The system's texts end in a line break.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return fmt::format("{} (os error {})", schmal(text), code);
}

}  // namespace shell::win
