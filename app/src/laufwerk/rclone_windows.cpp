// Windows layer of the mount process: CreateProcessW without a console window, the child in the drive
// thread's kill-on-close job, and the exit queries without waiting.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "basis/griff_windows.h"
#include "basis/kindprozess_windows.h"
#include "basis/utf16_windows.h"
// clang-format on

#include <mutex>

#include "laufwerk/intern.h"
#include "system/system.h"

namespace laufwerk {

namespace fs = std::filesystem;

struct Kind::Daten {
  HANDLE prozess = nullptr;
  HANDLE faden = nullptr;
  DWORD pid = 0;
  ~Daten() {
    if (faden) CloseHandle(faden);
    if (prozess) CloseHandle(prozess);
  }
};

Kind::Kind() = default;
Kind::Kind(std::unique_ptr<Daten> daten) : daten_(std::move(daten)) {}
Kind::~Kind() = default;
Kind::Kind(Kind&&) noexcept = default;
Kind& Kind::operator=(Kind&&) noexcept = default;

namespace {

using utf16::breit;

std::wstring gross(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The inherited environment with the given variables replaced or added and none of the user's own settings
// of our remote, as a UTF-16 block.
tl::expected<std::wstring, std::string> umgebungsblock(
    const std::vector<std::pair<std::string, std::string>>& dazu) {
  if (auto geprueft = umgebung_pruefen(dazu); !geprueft) return tl::unexpected(geprueft.error());
  std::vector<std::pair<std::wstring, std::wstring>> neu;
  for (const auto& [n, w] : dazu) neu.emplace_back(breit(n), breit(w));
  std::wstring block;
  if (wchar_t* alt = GetEnvironmentStringsW()) {
    for (const wchar_t* e = alt; *e; e += wcslen(e) + 1) {
      const std::wstring eintrag = e;
      // Entries such as "=C:=C:\" start with '='; their name runs to the second one.
      const auto gleich = eintrag.find(L'=', 1);
      const auto name = gross(eintrag.substr(0, gleich));
      bool ersetzt = remote_einstellung(utf16::schmal(name));
      for (const auto& [n, w] : neu) ersetzt = ersetzt || gross(n) == name;
      if (!ersetzt) block += eintrag + L'\0';
    }
    FreeEnvironmentStringsW(alt);
  }
  for (const auto& [n, w] : neu) block += n + L'=' + w + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

std::optional<std::uint16_t> freier_rc_port() {
  static std::once_flag einmal;
  static bool bereit = false;
  std::call_once(einmal, [] {
    WSADATA daten;
    bereit = WSAStartup(MAKEWORD(2, 2), &daten) == 0;
  });
  if (!bereit) return std::nullopt;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::nullopt;
  std::optional<std::uint16_t> port;
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int laenge = sizeof adresse;
  if (bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 && listen(s, 1) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge) == 0)
    port = ntohs(adresse.sin_port);
  closesocket(s);
  return port;
}

tl::expected<Kind, std::string> kind_starten(const fs::path& programm,
                                             const std::vector<std::string>& argumente,
                                             const std::vector<std::pair<std::string, std::string>>& umgebung,
                                             std::optional<Job> job, const std::string&) {
  std::string zeile = basis::windows_argument(pfad_text(programm));
  for (const auto& a : argumente) zeile += " " + basis::windows_argument(a);
  std::wstring befehlszeile = breit(zeile);
  auto block = umgebungsblock(umgebung);
  if (!block) return tl::unexpected(block.error());

  // The null device as all three streams; the child inherits these and no other handle of ours.
  basis::Griff null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!null) return tl::unexpected(nimbo::system::fehlertext_os(GetLastError()));
  PROCESS_INFORMATION info{};
  const std::wstring pfad = programm.wstring();
  const DWORD fehler = basis::kind_erzeugen(pfad.c_str(), std::move(befehlszeile),
                                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block->data(),
                                            {null.get(), null.get(), null.get()}, info);
  if (fehler != ERROR_SUCCESS) return tl::unexpected(nimbo::system::fehlertext_os(fehler));

  if (job) AssignProcessToJobObject(static_cast<HANDLE>(*job), info.hProcess);  // a failure is ignored

  auto daten = std::make_unique<Kind::Daten>();
  daten->prozess = info.hProcess;
  daten->faden = info.hThread;
  daten->pid = GetProcessId(info.hProcess);
  return Kind(std::move(daten));
}

std::optional<std::string> kind_beendet(Kind& kind) {
  auto* d = kind.daten();
  if (!d || !d->prozess) return std::nullopt;
  if (WaitForSingleObject(d->prozess, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(d->prozess, &code)) return std::nullopt;
  return exit_status_text(code);
}

void kind_toeten(Kind& kind) {
  auto* d = kind.daten();
  if (!d || !d->prozess) return;
  TerminateProcess(d->prozess, 1);  // failures ignored: the wait below still ends with the child
  WaitForSingleObject(d->prozess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(d->prozess, &code);
}

unsigned long kind_pid(const Kind& kind) {
  auto* d = kind.daten();
  return d ? d->pid : 0;
}

std::optional<Job> job_erstellen() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return std::nullopt;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION grenzen{};
  grenzen.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &grenzen,
                          sizeof grenzen);  // result ignored
  // Never closed: the handle closes with the program's process, which ends every child still in it.
  return job;
}

bool tote_einbindung_abhaengen(const std::filesystem::path&) { return false; }  // WinFsp leaves none

}  // namespace laufwerk
