#pragma once
// The Linux backend of the shell: GTK 3 window with WebKitGTK (gtk_fenster_linux.cpp), Ayatana
// AppIndicator tray (gtk_tray_linux.cpp), Unix socket for the second start (gtk_einzelinstanz_linux.cpp)
// and the application with its main loop (gtk_app_linux.cpp).

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "basis/fd_linux.h"
#include "shell/bruecke.h"
#include "shell/ereignispuffer.h"
#include "shell/register.h"
#include "shell/shell.h"
#include "shell/tray_tabelle.h"

namespace shell::gtk {

// Runs f on the main thread: at once when called in the running main loop, else queued to it (never on
// the caller's thread, also once the loop has ended: then it does not run).
void im_hauptthread(std::function<void()> f);

// ---- single instance ----

struct Einzelinstanz {
  bool uebergeben = false;  // this start was handed over to the running instance
  basis::Fd hoerer;
  std::filesystem::path pfad;
};

// Either hands this start over to the running instance or listens for later starts.
tl::expected<Einzelinstanz, std::string> einzelinstanz(const std::string& kennung);

// Hears later starts on the listener: each one's message (at most 1 MiB) reaches `angekommen` on the
// main thread. Only this user's own processes are heard.
void starts_hoeren(int hoerer, std::function<void(const std::string& nachricht)> angekommen);

// ---- window and web view ----

class FensterLinux final : public Fenster {
 public:
  // vor_dem_zeigen runs on the main thread before every show (it makes the web view the first time).
  FensterLinux(std::string label, GtkWindow* w, std::function<void()> vor_dem_zeigen)
      : label_(std::move(label)), w_(w), vor_dem_zeigen_(std::move(vor_dem_zeigen)) {}
  std::string label() const override { return label_; }
  void zeigen() override;
  void entminimieren() override;
  void fokussieren() override;
  void verstecken() override;
  bool sichtbar() const override { return sichtbar_.load(); }
  GtkWindow* gtk() const { return w_; }
  std::atomic<bool> sichtbar_{false};

 private:
  std::string label_;
  GtkWindow* w_;
  std::function<void()> vor_dem_zeigen_;
};

// What the window hands back to the application.
struct FensterRueckrufe {
  std::function<void(const std::string& nachricht)> nachricht;  // one raw message of the page
  std::function<bool()> schliessen_angefragt;                   // true keeps the window open
  std::function<void(WebKitWebView*)> ansicht_angelegt;         // the web view came into being
  std::function<void()> neue_seite;                             // a page starts loading
};

struct Seitenfenster {
  std::unique_ptr<FensterLinux> fenster;
  WebKitWebView* view = nullptr;  // none until the window's first show (ansicht_angelegt tells)
};

// The one window, created hidden. Its web view, and with it every web process, comes into being at the
// first show (or when an automation session asks for it), loading the page of the first window; it
// stays from then on.
tl::expected<Seitenfenster, std::string> seitenfenster_bauen(const Kontext& kontext,
                                                             FensterRueckrufe rueckrufe);

// ---- tray ----

class TrayLinux;

// Creates the icon with its menu (main thread only). Menu choices and clicks reach the handlers of the
// tray that raised them.
tl::expected<std::shared_ptr<TrayLinux>, std::string> tray_bauen(App& app, const TrayVorlage& vorlage);
// At exit, whoever still holds the tray: the icon goes and its pictures with it. Main thread only.
void tray_entfernen(TrayLinux& tray);
std::shared_ptr<Tray> als_tray(std::shared_ptr<TrayLinux> tray);

// ---- application ----

class AppLinux final : public App {
 public:
  AppLinux(Registrierung reg, Kontext kontext);

  Fenster* fenster(const std::string& label) override;
  void senden(const std::string& ereignis, Json nutzlast) override;
  tl::expected<std::shared_ptr<Tray>, std::string> tray_anlegen(TrayVorlage vorlage) override;
  tl::expected<std::shared_ptr<Tray>, std::string> tray(const std::string& id) override;
  tl::expected<std::filesystem::path, std::string> ordner(Ordner art) override;
  void beenden(int code) override;
  const Kontext& kontext() const override { return kontext_; }

  // Builds the window and schedules the setup hook for when the loop is ready.
  tl::expected<void, std::string> bauen();
  void hoeren(Einzelinstanz e);
  int laufen();
  void aufraeumen();

 private:
  void skript(std::string text);
  void setup_ausfuehren();
  void zweiter_start(const std::string& text);

  Registrierung reg_;
  Kontext kontext_;
  Bruecke bruecke_;
  Ereignispuffer puffer_;
  Seitenfenster seite_;
  Einzelinstanz instanz_;
  TrayTabelle<TrayLinux> trays_;
  int code_ = 0;
};

}  // namespace shell::gtk
