// Explorer: drive notices and opening; leftover rclone.exe processes from our own places.

#include <shlobj.h>
#include <tlhelp32.h>

#include <thread>

#include "basis/protokoll.h"
#include "system/system.h"
#include "system/windows_hilfen.h"

namespace nimbo::system {

void explorer_benachrichtigen(char buchstabe, bool hinzugefuegt) {
  // The root path is the letter, a colon and a backslash, so 'Q' gives L"Q:\\"; the cast only
  // works for single-byte letters such as A to Z.
  const std::wstring pfad = {static_cast<wchar_t>(buchstabe), L':', L'\\'};
  SHChangeNotify(hinzugefuegt ? SHCNE_DRIVEADD : SHCNE_DRIVEREMOVED, SHCNF_PATHW, pfad.c_str(), nullptr);
}

// The handles of the started Explorer close when `explorer` leaves scope.
void explorer_oeffnen(const std::string& ziel) {
  intern::Gestartet explorer;
  // A failed start is dropped; Explorer runs on by itself, its handles close here.
  intern::starten(L"explorer.exe " + intern::breit(windows_argument(ziel)), explorer);
}

std::size_t fremde_rclone_beenden(const std::filesystem::path& rclone_exe) {
  // Both known paths are lower-cased with the invariant mapping, like each process's image path
  // below, so paths differing only in case compare equal.
  std::vector<std::wstring> bekannt{intern::klein(rclone_exe.wstring())};
  if (auto ordner = alter_ordner()) bekannt.push_back(intern::klein((*ordner / L"rclone.exe").wstring()));
  const DWORD eigene = GetCurrentProcessId();

  intern::Griff schnappschuss(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!schnappschuss) return 0;
  PROCESSENTRY32W eintrag{};
  eintrag.dwSize = sizeof eintrag;
  if (!Process32FirstW(schnappschuss.get(), &eintrag)) return 0;

  auto log = protokoll::ziel(protokoll::system);
  std::size_t beendet = 0;
  do {
    // A continue inside this do-while jumps to the loop condition, so Process32NextW still moves
    // on to the next entry.
    if (eintrag.th32ProcessID == eigene) continue;
    // The cheap name check on the snapshot comes first, so only processes named rclone.exe are
    // opened.
    if (intern::klein(std::wstring(eintrag.szExeFile)) != L"rclone.exe") continue;
    // PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, not inheritable.
    intern::Griff prozess(OpenProcess(0x1001, FALSE, eintrag.th32ProcessID));
    // A process that cannot be opened (access denied, already gone) is skipped, not counted.
    if (!prozess) continue;
    wchar_t bild[1024];
    // `laenge` goes in as the buffer's capacity in characters and comes back as the path's length
    // without the terminator; a longer path fails the query and is skipped.
    DWORD laenge = 1024;
    if (!QueryFullProcessImageNameW(prozess.get(), 0, bild, &laenge)) continue;
    const auto pfad = intern::klein(std::wstring(bild, laenge));
    for (const auto& k : bekannt) {
      if (pfad != k) continue;
      // Exit code 1 and no grace period; only processes actually terminated are counted and
      // logged.
      if (TerminateProcess(prozess.get(), 1)) {
        log->warn("[laufwerk] fremde Einbindung beendet: pid {} ({})", eintrag.th32ProcessID,
                  intern::schmal(pfad));
        ++beendet;
      }
      break;
    }
  } while (Process32NextW(schnappschuss.get(), &eintrag));

  if (beendet > 0) std::this_thread::sleep_for(pause_nach_beenden);
  return beendet;
}

}  // namespace nimbo::system
