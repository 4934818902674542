#include <chrono>
#include <thread>

#include "shell/win_app_windows.h"

namespace shell::win {

namespace {

// The running instance may still be creating its messenger window when the second start comes.
constexpr auto bote_suchen_grenze = std::chrono::seconds(10);
constexpr UINT antwort_grenze_ms = 5000;
// Far more than any command line; a bigger message is not ours.
constexpr std::size_t uebergabe_max = 1 << 20;

std::wstring benutzername() {
  wchar_t name[257] = {};
  DWORD n = 257;
  return GetUserNameW(name, &n) ? std::wstring(name) : std::wstring();
}

}  // namespace

std::vector<std::string> eigene_argumente() {
  int anzahl = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &anzahl);
  std::vector<std::string> aus;
  if (argv == nullptr) return aus;
  for (int i = 0; i < anzahl; ++i) aus.push_back(schmal(argv[i]));
  LocalFree(argv);
  return aus;
}

std::string eigener_ordner() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring pfad(n, L'\0');
  n = GetCurrentDirectoryW(n, pfad.data());
  pfad.resize(n);
  return schmal(pfad);
}

std::string uebergabe_text(const std::vector<std::string>& argumente, const std::string& ordner) {
  Json j{{"argumente", argumente}, {"ordner", ordner}};
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::pair<std::vector<std::string>, std::string>> uebergabe_lesen(const void* daten,
                                                                                std::size_t laenge) {
  if (daten == nullptr || laenge == 0 || laenge > uebergabe_max) return std::nullopt;
  const char* text = static_cast<const char*>(daten);
  auto j = Json::parse(text, text + laenge, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto a = j.find("argumente");
  auto o = j.find("ordner");
  if (a == j.end() || !a->is_array() || o == j.end() || !o->is_string()) return std::nullopt;
  std::vector<std::string> argumente;
  for (const auto& e : *a) {
    if (!e.is_string()) return std::nullopt;
    argumente.push_back(e.get<std::string>());
  }
  return std::make_pair(std::move(argumente), o->get<std::string>());
}

tl::expected<Einzelinstanz, std::string> einzelinstanz_pruefen(const std::string& kennung,
                                                               const std::vector<std::string>& argumente,
                                                               const std::string& ordner) {
  // Per user and session: another user's instance is no reason not to start.
  std::wstring name = L"Local\\" + breit(kennung) + L".einzelinstanz." + benutzername();
  Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  DWORD fehler = GetLastError();
  if (!mutex) return tl::unexpected(os_fehler(fehler));
  if (fehler != ERROR_ALREADY_EXISTS) return Einzelinstanz{std::move(mutex)};

  std::string text = uebergabe_text(argumente, ordner);
  COPYDATASTRUCT cd{};
  cd.dwData = uebergabe_kennung;
  cd.cbData = static_cast<DWORD>(text.size());
  cd.lpData = text.data();
  std::wstring klasse = bote_klassenname(kennung);
  auto ende = std::chrono::steady_clock::now() + bote_suchen_grenze;
  do {
    if (HWND bote = FindWindowW(klasse.c_str(), nullptr)) {
      DWORD prozess = 0;
      GetWindowThreadProcessId(bote, &prozess);
      // The running instance is to bring its window to the front; only the foreground process may allow it.
      AllowSetForegroundWindow(prozess);
      DWORD_PTR angenommen = 0;
      if (SendMessageTimeoutW(bote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd), SMTO_ABORTIFHUNG,
                              antwort_grenze_ms, &angenommen) &&
          angenommen) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < ende);
  // Handed over, or the running instance does not answer: either way this start ends.
  return Einzelinstanz{};
}

}  // namespace shell::win
