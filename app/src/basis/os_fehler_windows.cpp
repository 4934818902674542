/*
 * Looks up an error code's text with FormatMessageW, first in a named loaded module's table and
 * then in the system's. It trims and flattens the line breaks, then converts the text with
 * utf16::schmal.
 */
#include <windows.h>

#include "basis/os_fehler.h"
#include "basis/utf16_windows.h"

namespace basis {

namespace {

std::wstring aus_tabelle(DWORD quelle, HMODULE modul, DWORD code) {
  wchar_t* puffer = nullptr;
  // FormatMessageW allocates the buffer, which LocalFree releases. Language 0 lets the system
  // choose the language.
  const DWORD n = FormatMessageW(quelle | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 modul, code, 0, reinterpret_cast<wchar_t*>(&puffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && puffer) text.assign(puffer, n);
  if (puffer) LocalFree(puffer);
  return text;
}

}  // namespace

std::string os_meldung(unsigned long code, const char* modul) {
  const auto nr = static_cast<DWORD>(code);
  std::wstring text;
  // Only a module already loaded in this process is asked, because GetModuleHandleW loads none.
  if (modul)
    if (HMODULE h = GetModuleHandleW(utf16::breit(modul).c_str()))
      text = aus_tabelle(FORMAT_MESSAGE_FROM_HMODULE, h, nr);
  if (text.empty()) text = aus_tabelle(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, nr);
  // The system's texts end in a line break and may hold more inside.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  // Inner line breaks become blanks, so the message stays on one line.
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  return utf16::schmal(text);
}

}  // namespace basis
