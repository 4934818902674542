#pragma once
// The page host of the Windows window: WebView2, found at run time (nothing of its SDK is linked), the
// page served from the embedded assets on a reserved https host of ours. When the runtime's page or
// browser process ends, the host brings the page back in the same window, within Ausfallgrenze's bound;
// past it, at the window's next show.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "shell/ausfallgrenze.h"
#include "shell/webview2_windows.h"
#include "shell/win_app_windows.h"

namespace shell::win {

// The page's origin. A reserved name: nothing outside can ever answer for it.
inline constexpr std::string_view seiten_ursprung = "https://app.nimbo.example/";

// Where the runtime was found and how to make an environment with it.
struct Laufzeit {
  enum class Art { lader, eingebettet };
  Art art = Art::lader;
  std::filesystem::path dll;                 // loaded by this full path and never unloaded
  wv2::UmgebungErzeugen erzeugen = nullptr;  // WebView2Loader.dll
  wv2::UmgebungIntern intern = nullptr;      // the runtime's EmbeddedBrowserWebView.dll
  int laufzeit_art = 0;                      // 0 installed, 1 a folder of its own
};

// The documented places, in order: WebView2Loader.dll in the program's folder; the folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; the installed runtime's folder in the registry (machine, then user).
// The error says what was looked at.
tl::expected<Laufzeit, std::string> laufzeit_finden(const std::filesystem::path& programm_ordner);
tl::expected<Laufzeit, std::string> laufzeit_finden();

// What the user reads when there is none.
extern const char* const laufzeit_fehlt_text;

class WebView2Ansicht final : public Webansicht {
 public:
  explicit WebView2Ansicht(Laufzeit laufzeit);
  ~WebView2Ansicht() override;
  WebView2Ansicht(const WebView2Ansicht&) = delete;
  WebView2Ansicht& operator=(const WebView2Ansicht&) = delete;

  void gezeigt(WinApp& app, HWND fenster) override;
  void versteckt() override;
  void groesse_geaendert(HWND fenster) override;
  void bewegt() override;
  void fokus() override;
  void skript_ausfuehren(const std::string& skript) override;
  void schliessen() override;

 private:
  void umgebung_anlegen();
  void umgebung_fertig(HRESULT ergebnis, wv2::Environment* umgebung);
  void controller_fertig(HRESULT ergebnis, wv2::Controller* controller);
  tl::expected<void, std::string> einrichten();
  void ressource(wv2::WebResourceRequestedEventArgs* args);
  void navigation(wv2::NavigationStartingEventArgs* args, bool hauptdokument);
  void nachricht(wv2::WebMessageReceivedEventArgs* args);
  void prozess_beendet(int art);
  void wieder_laden();
  void neu_anlegen();
  void fehlgeschlagen(const std::string& grund);
  void fehlgeschlagen(const std::string& was, HRESULT ergebnis);

  Laufzeit laufzeit_;
  WinApp* app_ = nullptr;
  HWND fenster_ = nullptr;
  bool begonnen_ = false;
  bool geschlossen_ = false;
  // Counts the environments made; a late answer for an earlier one is dropped.
  unsigned generation_ = 0;
  Ausfallgrenze grenze_;
  // The kind of process whose failure stopped the reloads.
  int aufgegeben_bei_ = -1;
  wv2::Com<wv2::Environment> umgebung_;
  wv2::Com<wv2::Controller> controller_;
  wv2::Com<wv2::WebView> ansicht_;
};

}  // namespace shell::win
