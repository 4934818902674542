/*
 * Starts a child with CreateProcessW and a handle-list attribute, so that only inheritable
 * duplicates of the given streams reach it. The duplicates sit in Griff owners, which close them
 * when the function returns, after CreateProcessW has run. The attribute list is deleted on every
 * path after it has been initialised, and an error code is returned instead of thrown.
 */
#include "basis/kindprozess_windows.h"

#include <vector>

#include "basis/griff_windows.h"

namespace basis {

namespace {

bool gueltig(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

DWORD kind_erzeugen(const wchar_t* programm, std::wstring befehlszeile, DWORD flags, void* umgebung,
                    const Standardstroeme& stroeme, PROCESS_INFORMATION& info) {
  // The list names what the child gets; each entry must be inheritable and appear once. A stream is
  // duplicated as inheritable so the caller's own handle keeps its flags.
  const HANDLE selbst = GetCurrentProcess();
  HANDLE eigene[3] = {stroeme.ein, stroeme.aus, stroeme.fehler};
  Griff kopien[3];
  HANDLE fuer_kind[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> liste;
  for (int i = 0; i < 3; ++i) {
    if (!gueltig(eigene[i])) continue;
    // A handle passed for two streams, such as output and error sharing one pipe, reuses the first
    // copy, because the handle list must not name it twice.
    for (int j = 0; j < i; ++j)
      if (eigene[j] == eigene[i]) fuer_kind[i] = fuer_kind[j];
    if (fuer_kind[i] != nullptr) continue;
    HANDLE kopie = nullptr;
    // A stream whose duplication fails is left out, and the child then gets null for it.
    if (!DuplicateHandle(selbst, eigene[i], selbst, &kopie, 0, TRUE, DUPLICATE_SAME_ACCESS)) continue;
    kopien[i] = Griff(kopie);
    fuer_kind[i] = kopie;
    liste.push_back(kopie);
  }

  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  std::vector<char> attribute;
  if (!liste.empty()) {
    SIZE_T groesse = 0;
    // This first call only reports the size needed for one attribute; it returns failure by
    // design, so its result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &groesse);
    attribute.resize(groesse);
    start.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute.data());
    if (!InitializeProcThreadAttributeList(start.lpAttributeList, 1, 0, &groesse)) return GetLastError();
    if (!UpdateProcThreadAttribute(start.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, liste.data(),
                                   liste.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD fehler = GetLastError();
      DeleteProcThreadAttributeList(start.lpAttributeList);
      return fehler;
    }
    // STARTF_USESTDHANDLES is set only when a list exists; with it, a stream that was not given is
    // null in the child.
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = fuer_kind[0];
    start.StartupInfo.hStdOutput = fuer_kind[1];
    start.StartupInfo.hStdError = fuer_kind[2];
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // Without a stream to pass nothing is inherited at all.
  const BOOL ok =
      CreateProcessW(programm, befehlszeile.data(), nullptr, nullptr, liste.empty() ? FALSE : TRUE, flags,
                     umgebung, nullptr, &start.StartupInfo, &info);
  // The error is read before DeleteProcThreadAttributeList can overwrite the thread's last error.
  const DWORD fehler = ok ? ERROR_SUCCESS : GetLastError();
  if (start.lpAttributeList) DeleteProcThreadAttributeList(start.lpAttributeList);
  return fehler;
}

}  // namespace basis
