// Finding the WebView2 runtime at run time: no import library, every DLL loaded by its full path.

#include <fmt/format.h>

#include <vector>

#include "shell/win_webansicht_windows.h"

namespace shell::win {

const char* const laufzeit_fehlt_text =
    "Nimbo Drive braucht zum Anzeigen seines Fensters die „Microsoft Edge WebView2 Runtime“, "
    "die auf diesem Computer nicht installiert ist.\n\n"
    "Bitte installieren Sie die WebView2 Runtime von Microsoft (Evergreen-Version) und starten Sie "
    "Nimbo Drive danach erneut.";

namespace {

// The installed runtime's client entry of the updater that keeps it current.
constexpr const wchar_t* laufzeit_schluessel =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Where the runtime's DLL sits below an installation folder; only the x64 build is looked for.
constexpr const wchar_t* eingebettet_relativ = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// A directory of that name counts as missing, just like a path that does not exist.
bool datei_da(const std::filesystem::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Only by this path: no search of other folders for a DLL of that name.
tl::expected<HMODULE, std::string> laden(const std::filesystem::path& dll) {
  // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH also looks for the DLL's own dependencies in
  // its folder first.
  HMODULE m = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (m == nullptr) return tl::unexpected(schmal(dll.wstring()) + ": " + letzter_os_fehler());
  return m;
}

template <typename F>
F export_von(HMODULE m, const char* name) {
  // The detour through void* turns GetProcAddress's function pointer into F; a missing export
  // gives null.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

tl::expected<Laufzeit, std::string> lader(const std::filesystem::path& dll) {
  auto m = laden(dll);
  if (!m) return tl::unexpected(m.error());
  Laufzeit l;
  l.art = Laufzeit::Art::lader;
  l.dll = dll;
  l.erzeugen = export_von<wv2::UmgebungErzeugen>(*m, "CreateCoreWebView2EnvironmentWithOptions");
  auto version = export_von<wv2::VersionLesen>(*m, "GetAvailableCoreWebView2BrowserVersionString");
  if (l.erzeugen == nullptr || version == nullptr)
    return tl::unexpected(schmal(dll.wstring()) + " ist kein WebView2-Lader");
  // The loader finds the runtime itself; no version means none is installed.
  LPWSTR text = nullptr;
  // A null folder lets the loader run its own search; a failed call or an empty or missing version
  // string means that no runtime is installed.
  HRESULT hr = version(nullptr, &text);
  bool da = SUCCEEDED(hr) && text != nullptr && *text != L'\0';
  CoTaskMemFree(text);
  if (!da)
    return tl::unexpected(fmt::format("{}: keine WebView2-Laufzeit installiert (0x{:08X})",
                                      schmal(dll.wstring()), static_cast<unsigned>(hr)));
  return l;
}

tl::expected<Laufzeit, std::string> eingebettet(const std::filesystem::path& ordner, int art) {
  auto dll = ordner / eingebettet_relativ;
  if (!datei_da(dll)) return tl::unexpected(schmal(dll.wstring()) + " fehlt");
  auto m = laden(dll);
  if (!m) return tl::unexpected(m.error());
  Laufzeit l;
  l.art = Laufzeit::Art::eingebettet;
  l.dll = dll;
  // art is stored as given for the internal create call: 1 for a folder from the variable, 0 for
  // one from the registry.
  l.laufzeit_art = art;
  l.intern = export_von<wv2::UmgebungIntern>(*m, "CreateWebViewEnvironmentWithOptionsInternal");
  if (l.intern == nullptr) return tl::unexpected(schmal(dll.wstring()) + " ist keine WebView2-Laufzeit");
  return l;
}

// The runtime's updater writes its entry in the 32-bit view of the registry.
std::wstring registry_ordner(HKEY wurzel) {
  HKEY schluessel = nullptr;
  if (RegOpenKeyExW(wurzel, laufzeit_schluessel, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &schluessel) !=
      ERROR_SUCCESS)
    return {};
  wchar_t puffer[MAX_PATH * 2] = {};
  // The size is in bytes and one wchar_t short of the buffer, so the final zero of puffer is never
  // overwritten.
  DWORD groesse = sizeof(puffer) - sizeof(wchar_t);
  LSTATUS r = RegGetValueW(schluessel, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, puffer, &groesse);
  RegCloseKey(schluessel);
  // Any failure, including a value too long for the buffer, gives an empty folder, which the
  // caller skips.
  return r == ERROR_SUCCESS ? std::wstring(puffer) : std::wstring();
}

}  // namespace

// The first source that exists decides. A loader DLL beside the program, or a folder from the
// variable, returns its result, errors included, without trying the registry; only the registry
// roots fall through to the next one, machine before user.
tl::expected<Laufzeit, std::string> laufzeit_finden(const std::filesystem::path& programm_ordner) {
  std::vector<std::string> gesucht;
  auto lader_dll = programm_ordner / L"WebView2Loader.dll";
  if (datei_da(lader_dll)) return lader(lader_dll);
  gesucht.push_back(schmal(lader_dll.wstring()) + " fehlt");

  // A folder given by the variable wins over the installed runtime, as with the loader.
  wchar_t variable[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", variable, MAX_PATH * 2);
  // n is the length without the terminator; a value too long comes back as the needed size, which
  // is at least the buffer size, and is skipped.
  if (n > 0 && n < MAX_PATH * 2) return eingebettet(variable, 1);

  for (HKEY wurzel : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto ordner = registry_ordner(wurzel);
    if (ordner.empty()) continue;
    auto l = eingebettet(ordner, 0);
    if (l) return l;
    gesucht.push_back(l.error());
  }
  gesucht.push_back("keine installierte WebView2-Laufzeit in der Registry");
  std::string text = "WebView2-Laufzeit nicht gefunden";
  // E.g. "WebView2-Laufzeit nicht gefunden; <folder>\WebView2Loader.dll fehlt; keine installierte
  // WebView2-Laufzeit in der Registry".
  for (const auto& g : gesucht) text += "; " + g;
  return tl::unexpected(text);
}

tl::expected<Laufzeit, std::string> laufzeit_finden() {
  wchar_t exe[MAX_PATH * 2] = {};
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  // A path that exactly fills the buffer is truncated, so n equal to the buffer size counts as a
  // failure too.
  if (n == 0 || n >= MAX_PATH * 2) return tl::unexpected("Programmpfad: " + letzter_os_fehler());
  return laufzeit_finden(std::filesystem::path(exe).parent_path());
}

}  // namespace shell::win
