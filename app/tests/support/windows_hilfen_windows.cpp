/*
 * Wraps Win32 calls for the Wine tests in small types that undo their change in the destructor:
 * Umgebung remembers each variable's first value, DosLaufwerk removes its device, TestSchluessel
 * deletes its key tree, and Prozess terminates a child that still runs. The free functions start
 * processes (this test binary under a gtest filter, or any command line, waited on), pump window
 * messages until a condition holds, and list the disk files another process holds open by copying
 * its handles into this one.
 */
#include <vector>

#include "basis/utf16_windows.h"
#include "support/windows_hilfen.h"

namespace testhilfe {

std::optional<std::wstring> umgebung_lesen(const std::wstring& name) {
  // With no buffer the call returns the size needed, including the terminating null; 0 means the
  // variable is not set.
  const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> puffer(n);
  const DWORD m = GetEnvironmentVariableW(name.c_str(), puffer.data(), n);
  // The second call returns the characters copied without the null, so m >= n means the value grew
  // between the calls and did not fit; that counts as not set.
  if (m == 0 || m >= n) return std::nullopt;
  return std::wstring(puffer.data(), m);
}

void Umgebung::setzen(const std::wstring& name, const std::optional<std::wstring>& wert) {
  // Only the first call for a name records the old value, so setting a name twice still restores
  // what it held before the test.
  if (!alt_.count(name)) alt_[name] = umgebung_lesen(name);
  SetEnvironmentVariableW(name.c_str(), wert ? wert->c_str() : nullptr);
}

Umgebung::~Umgebung() {
  // A nullopt old value deletes the variable again, since SetEnvironmentVariableW with a null
  // value removes it.
  for (auto& [name, wert] : alt_) SetEnvironmentVariableW(name.c_str(), wert ? wert->c_str() : nullptr);
}

// name_ is the letter and a colon, e.g. 'Q' gives "Q:".
DosLaufwerk::DosLaufwerk(char buchstabe) : name_{static_cast<wchar_t>(buchstabe), L':'} {
  // C:\windows is only a target that exists, so the letter becomes a DOS device; ok_ guards the
  // removal in the destructor.
  ok_ = DefineDosDeviceW(0, name_.c_str(), L"C:\\windows") != 0;
}

DosLaufwerk::~DosLaufwerk() {
  if (ok_) DefineDosDeviceW(DDD_REMOVE_DEFINITION, name_.c_str(), nullptr);
}

TestSchluessel::TestSchluessel(HKEY wurzel, std::wstring pfad) : wurzel_(wurzel), pfad_(std::move(pfad)) {
  HKEY h = nullptr;
  // RegCreateKeyExW also opens a key that exists; the handle is closed at once because text opens
  // the key again for each value.
  ok_ = RegCreateKeyExW(wurzel_, pfad_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) ==
        ERROR_SUCCESS;
  if (ok_) RegCloseKey(h);
}

TestSchluessel::~TestSchluessel() {
  if (!ok_) return;
  // RegDeleteTreeW clears subkeys and values; RegDeleteKeyW then removes the key itself if it is
  // still there.
  RegDeleteTreeW(wurzel_, pfad_.c_str());
  RegDeleteKeyW(wurzel_, pfad_.c_str());
}

bool TestSchluessel::text(const wchar_t* name, const std::wstring& wert, DWORD typ) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(wurzel_, pfad_.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return false;
  // The size is in bytes and includes the terminating null, e.g. "abc" gives (3 + 1) * 2 = 8.
  const bool ok = RegSetValueExW(h, name, 0, typ, reinterpret_cast<const BYTE*>(wert.c_str()),
                                 static_cast<DWORD>((wert.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

Prozess::Prozess(const std::filesystem::path& programm, const std::wstring& argumente,
                 const std::filesystem::path& ordner) {
  // Quoting the path keeps a program path with blanks as one first argument.
  std::wstring zeile = L"\"" + programm.wstring() + L"\"";
  if (!argumente.empty()) zeile += L" " + argumente;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so zeile is a writable copy passed through
  // data().
  if (CreateProcessW(programm.c_str(), zeile.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     ordner.empty() ? nullptr : ordner.c_str(), &start, &info)) {
    prozess_ = basis::Griff(info.hProcess);
    // Only the process handle is kept; the thread handle goes to a Griff that lives only to the
    // end of this block.
    basis::Griff faden(info.hThread);
    pid_ = info.dwProcessId;
  }
}

Prozess::~Prozess() {
  // Only a child that still runs is ended; it then exits with code 9.
  if (prozess_ && laeuft()) TerminateProcess(prozess_.get(), 9);
}

// A zero timeout only polls: WAIT_TIMEOUT means the process object is not yet signalled.
bool Prozess::laeuft() const { return WaitForSingleObject(prozess_.get(), 0) == WAIT_TIMEOUT; }

bool Prozess::endet_binnen(DWORD ms) const {
  return WaitForSingleObject(prozess_.get(), ms) == WAIT_OBJECT_0;
}

DWORD Prozess::exit_code() const {
  DWORD code = 0;
  // For a running process GetExitCodeProcess reports STILL_ACTIVE; a failed call leaves 0.
  GetExitCodeProcess(prozess_.get(), &code);
  return code;
}

Prozess test_im_kind(const std::string& test, const std::wstring& argumente,
                     const std::filesystem::path& ordner) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // --gtest_also_run_disabled_tests lets the filter pick a DISABLED_ test, which a plain run
  // skips.
  return Prozess(exe,
                 L"--gtest_also_run_disabled_tests --gtest_filter=" + utf16::breit(test) + L" " + argumente,
                 ordner);
}

int ausfuehren(const std::wstring& befehlszeile) {
  std::wstring zeile = befehlszeile;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION info{};
  // With no application name, the first token of the line names the program and is searched for.
  if (!CreateProcessW(nullptr, zeile.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
    return -1;
  basis::Griff prozess(info.hProcess), faden(info.hThread);
  // 300000 ms is the five-minute bound; a child still running then gives STILL_ACTIVE as its code.
  WaitForSingleObject(prozess.get(), 300000);
  DWORD code = 0;
  GetExitCodeProcess(prozess.get(), &code);
  return static_cast<int>(code);
}

bool pumpen_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
  const auto ende = std::chrono::steady_clock::now() + grenze;
  for (;;) {
    MSG m;
    // All waiting messages are handled before the condition is checked, so it sees their effects;
    // it is checked at least once even with a zero bound.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (bedingung()) return true;
    if (std::chrono::steady_clock::now() >= ende) return false;
    // Sleeps up to 50 ms but wakes as soon as any input or message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

std::wstring temp_pfad() {
  wchar_t puffer[MAX_PATH + 1];
  // GetTempPathW needs at most MAX_PATH + 1 characters with the null; n is the length without it,
  // and a failure (0) gives an empty string.
  const DWORD n = GetTempPathW(MAX_PATH + 1, puffer);
  return std::wstring(puffer, n);
}

std::optional<std::vector<std::wstring>> offene_dateien(DWORD pid) {
  std::vector<std::wstring> aus;
  basis::Griff prozess(OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid));
  // A process that cannot be opened gives none; one that holds no disk files gives an empty list.
  if (!prozess) return std::nullopt;
  // Handle values are multiples of four; a process of ours holds far fewer than this.
  for (std::uintptr_t wert = 4; wert < 0x10000; wert += 4) {
    HANDLE kopie = nullptr;
    // Values that are no handle in the other process fail to duplicate and are skipped.
    if (!DuplicateHandle(prozess.get(), reinterpret_cast<HANDLE>(wert), GetCurrentProcess(), &kopie, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      continue;
    basis::Griff griff(kopie);
    // Pipes, consoles and other objects are left out; only disk files and folders get a path.
    if (GetFileType(kopie) != FILE_TYPE_DISK) continue;
    wchar_t pfad[1024];
    const DWORD n = GetFinalPathNameByHandleW(kopie, pfad, 1024, FILE_NAME_NORMALIZED);
    // A path of 1024 characters or more makes n the size needed, and that handle is skipped.
    if (n > 0 && n < 1024) aus.emplace_back(pfad, n);
  }
  return aus;
}

}  // namespace testhilfe
