/*
 * Turns a Win32 error code into the system's message text, with trailing breaks and spaces removed
 * and " (os error N)" appended.
 */
#include "shell/win_hilfen_windows.h"

#include <fmt/format.h>

namespace shell::win {



std::string os_fehler(DWORD code) {
  wchar_t* puffer = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and write its address into puffer, hence
  // the &puffer cast; an unknown code leaves text empty.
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
