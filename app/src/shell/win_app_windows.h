#pragma once
// The Windows backend of the shell: a hidden messenger window on the main thread carries work from
// other threads, tray callbacks and the second start's hand-over; the window "main" is a plain Win32
// window. The page host is the seam `Webansicht`.

#include <windows.h>
// After windows.h, whose types it needs.
#include <shellapi.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "shell/bruecke.h"
#include "shell/ereignispuffer.h"
#include "shell/shell.h"
#include "shell/tray_tabelle.h"
#include "shell/win_hilfen_windows.h"

namespace shell::win {

class WinApp;

// What shows the page in the window: runs the bridge's scripts (call results, events) in the page, on the
// main thread. The page's messages come back through WinApp::seite_nachricht. The web view host is
// WebView2Ansicht (win_webansicht_windows.h).
class Webansicht {
 public:
  virtual ~Webansicht() = default;
  // The window became visible; the first time, the host makes its web view in it.
  virtual void gezeigt(WinApp& /*app*/, HWND /*fenster*/) {}
  virtual void versteckt() {}
  virtual void groesse_geaendert(HWND /*fenster*/) {}
  virtual void bewegt() {}
  virtual void fokus() {}
  virtual void skript_ausfuehren(const std::string& skript) = 0;
  // Before the window goes or the process ends.
  virtual void schliessen() {}
};

class WinApp;

class WinFenster : public Fenster {
 public:
  WinFenster(WinApp& app, FensterKonfig konfig);
  ~WinFenster() override;
  WinFenster(const WinFenster&) = delete;
  WinFenster& operator=(const WinFenster&) = delete;

  // Creates the Win32 window hidden, sized for the DPI of its monitor and centred on it.
  tl::expected<void, std::string> anlegen(const std::wstring& klasse);

  std::string label() const override { return konfig_.label; }
  void zeigen() override;
  void entminimieren() override;
  void fokussieren() override;
  void verstecken() override;
  bool sichtbar() const override;

  HWND hwnd() const { return hwnd_.get(); }
  // Outer size for an inner size given in logical pixels at the window's DPI.
  SIZE aussen_fuer(double breite, double hoehe) const;
  LRESULT nachricht(HWND h, UINT msg, WPARAM w, LPARAM l);

 private:
  // At once on the main thread, from other threads handed to it.
  void im_hauptthread(std::function<void(HWND)> arbeit);

  WinApp& app_;
  FensterKonfig konfig_;
  FensterGriff hwnd_;
};

class WinTray;

class WinApp : public App {
 public:
  // Registers the window classes and creates the messenger window and the windows of the
  // configuration (hidden). The single-instance check happens before, in `laufen`.
  static tl::expected<std::unique_ptr<WinApp>, std::string> bauen(Kontext kontext, Registrierung reg,
                                                                  std::unique_ptr<Webansicht> ansicht);
  ~WinApp() override;
  WinApp(const WinApp&) = delete;
  WinApp& operator=(const WinApp&) = delete;

  Fenster* fenster(const std::string& label) override;
  void senden(const std::string& ereignis, Json nutzlast) override;
  tl::expected<std::shared_ptr<Tray>, std::string> tray_anlegen(TrayVorlage vorlage) override;
  tl::expected<std::shared_ptr<Tray>, std::string> tray(const std::string& id) override;
  tl::expected<std::filesystem::path, std::string> ordner(Ordner art) override;
  void beenden(int code) override;
  const Kontext& kontext() const override { return kontext_; }

  // Runs the setup hook once the loop is ready, then the message loop; returns only on WM_QUIT.
  int schleife();
  // Hands work to the main thread; safe from any thread, runs in order of arrival.
  void im_hauptthread(std::function<void()> arbeit);
  // One raw message of the page as the page host hands it over (main thread); the shared bridge routes
  // it: the program's own calls to the dispatcher, facility calls through the grant.
  void seite_nachricht(std::string_view text);
  // The page host starts a new document: events wait again until it has subscribed.
  void seite_neu() { ereignisse_.neue_seite(); }

  HWND bote() const { return bote_.get(); }
  DWORD hauptthread() const { return hauptthread_; }
  Webansicht& ansicht() { return *ansicht_; }
  std::shared_ptr<WinTray> tray_mit_uid(UINT uid);

  // For the window: the close request and other events reach the registered handler. A close that the
  // handler does not cancel ends the program with 0.
  void fenster_ereignis(WinFenster& fenster, FensterEreignis& ereignis);

 private:
  WinApp(Kontext kontext, Registrierung reg, std::unique_ptr<Webansicht> ansicht);
  tl::expected<void, std::string> einrichten();
  static LRESULT CALLBACK bote_prozedur(HWND h, UINT msg, WPARAM w, LPARAM l);
  LRESULT bote_nachricht(HWND h, UINT msg, WPARAM w, LPARAM l);
  void auftraege_abarbeiten();
  // Runs a script in the page, on the main thread in order of arrival.
  void skript_senden(std::string skript);
  void trays_entfernen();

  Kontext kontext_;
  Registrierung reg_;
  Bruecke bruecke_;
  std::unique_ptr<Webansicht> ansicht_;
  // Held events and the queueing of their scripts under one lock, so that a held event never runs
  // after a newer one of the same name.
  std::mutex ereignisse_mutex_;
  Ereignispuffer ereignisse_;
  DWORD hauptthread_ = GetCurrentThreadId();
  std::wstring bote_klasse_, fenster_klasse_;
  bool klassen_registriert_ = false;
  FensterGriff bote_;
  UINT taskleiste_neu_ = 0;
  std::vector<std::unique_ptr<WinFenster>> fenster_;

  std::mutex auftraege_mutex_;
  std::deque<std::function<void()>> auftraege_;

  TrayTabelle<WinTray> trays_;
  std::atomic<UINT> naechste_uid_{1};
};

// Messages of the messenger window.
inline constexpr UINT nachricht_auftrag = WM_APP + 1;
inline constexpr UINT nachricht_tray = WM_APP + 2;

// Class name of the messenger window: the second start finds the running instance by it.
std::wstring bote_klassenname(const std::string& kennung);

// Single instance: holds the per-user mutex or hands the start over to the running instance.
struct Einzelinstanz {
  Handle mutex;  // empty when the start was handed over
};
// Either the mutex of the first instance or, for a second start, the hand-over (arguments and
// working folder sent to the running instance, which may take the foreground) and an empty value.
tl::expected<Einzelinstanz, std::string> einzelinstanz_pruefen(const std::string& kennung,
                                                               const std::vector<std::string>& argumente,
                                                               const std::string& ordner);
// The hand-over's message content, and its reading; reading rejects anything malformed.
inline constexpr ULONG_PTR uebergabe_kennung = 0x4E424D31;  // "NBM1"
std::string uebergabe_text(const std::vector<std::string>& argumente, const std::string& ordner);
std::optional<std::pair<std::vector<std::string>, std::string>> uebergabe_lesen(const void* daten,
                                                                                std::size_t laenge);
std::vector<std::string> eigene_argumente();
std::string eigener_ordner();

// The installer kind named by the marker in the executable ("nsis" in this build).
std::string installer_art();

}  // namespace shell::win
