#pragma once
// Handles and text conversions of the Windows layer.

#include <windows.h>

#include <string>
#include <utility>

#include "basis/griff_windows.h"
#include "basis/kindprozess_windows.h"
#include "basis/utf16_windows.h"

namespace nimbo::system::intern {

using utf16::breit;
using utf16::schmal;

// An open registry key; closed at the end.
class Schluessel {
 public:
  Schluessel() = default;
  ~Schluessel() {
    if (hkey_) RegCloseKey(hkey_);
  }
  Schluessel(const Schluessel&) = delete;
  Schluessel& operator=(const Schluessel&) = delete;
  Schluessel(Schluessel&& anderer) noexcept : hkey_(std::exchange(anderer.hkey_, nullptr)) {}
  Schluessel& operator=(Schluessel&& anderer) noexcept {
    std::swap(hkey_, anderer.hkey_);
    return *this;
  }
  // RegOpenKeyExW; the result code of the call.
  LSTATUS oeffnen(HKEY wurzel, const wchar_t* pfad, REGSAM rechte) {
    HKEY neu = nullptr;
    const LSTATUS code = RegOpenKeyExW(wurzel, pfad, 0, rechte, &neu);
    if (code == ERROR_SUCCESS) {
      if (hkey_) RegCloseKey(hkey_);
      hkey_ = neu;
    }
    return code;
  }
  HKEY get() const { return hkey_; }

 private:
  HKEY hkey_ = nullptr;
};

// A kernel handle (process, thread, snapshot, file); closed at the end.
using Griff = basis::Griff;

// Lower case as the system maps it, independent of the user's language.
inline std::wstring klein(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
  if (n <= 0) return text;
  std::wstring ergebnis(static_cast<std::size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()),
                ergebnis.data(), n, nullptr, nullptr, 0);
  return ergebnis;
}

// An environment variable; empty when not set.
inline std::wstring umgebung(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring wert(n, L'\0');
  const DWORD laenge = GetEnvironmentVariableW(name, wert.data(), n);
  wert.resize(laenge < n ? laenge : 0);
  return wert;
}

// Starts a program with a finished command line; no creation flags, our standard streams and no other
// handle inherited. The handles of the new process, or the error code.
struct Gestartet {
  Griff prozess;
  Griff faden;
};
inline DWORD starten(std::wstring befehlszeile, Gestartet& ergebnis) {
  PROCESS_INFORMATION info{};
  const DWORD fehler = basis::kind_erzeugen(
      nullptr, std::move(befehlszeile), 0, nullptr,
      {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)},
      info);
  if (fehler != ERROR_SUCCESS) return fehler;
  ergebnis.prozess = Griff(info.hProcess);
  ergebnis.faden = Griff(info.hThread);
  return ERROR_SUCCESS;
}

// The program part of a command line: quoted when it holds a blank or tab (no escapes apply there).
inline std::wstring programm_teil(const std::wstring& programm) {
  if (programm.find_first_of(L" \t") == std::wstring::npos) return programm;
  return L"\"" + programm + L"\"";
}

}  // namespace nimbo::system::intern
