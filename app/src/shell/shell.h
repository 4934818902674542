#pragma once
// The application shell: one window with the page, the call bridge, events, the tray icon, the
// single-instance facility, per-user folders and exit. One interface, one backend per platform
// (GTK/WebKitGTK on Linux, Win32 on Windows).
//
// The page's global script interface, injected before the page's own script runs:
//   window.__NIMBO__.aufruf(name, argumente) -> Promise
//       name: one of the program's calls, or a shell facility call "bereich:aufruf"; argumente: an object.
//       Resolves with the JSON reply; rejects with the error (a text).
//   window.__NIMBO__.ereignis(name, handler) -> Promise<function>
//       handler receives { name, payload } for every event of that name; the promise resolves with a
//       function that ends the subscription.
// Shell facility calls pass only when granted in Kontext::erlaubt; every other one is refused with
// "Nicht erlaubt: <name>" and nothing else happens.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <typeindex>
#include <vector>

#include "shell/kontext.h"
#include "shell/register.h"

namespace shell {

using Json = nlohmann::json;

class App;

// Settles a page's call exactly once; later settlements are dropped. Copyable, usable from any thread.
class Antwort {
 public:
  explicit Antwort(std::function<void(bool ok, Json wert)> senden);
  void erfuellen(Json wert) const;
  void ablehnen(Json fehler) const;

 private:
  struct Zustand;
  std::shared_ptr<Zustand> zustand_;
};

// Handler for a page's call: name, JSON arguments, responder. Runs on the main thread. Returns whether it
// handled the call; for false the shell rejects the call with its not-found error.
using Dispatcher = std::function<bool(App&, const std::string& name, const Json& argumente, Antwort)>;

struct FensterEreignis {
  enum class Art { schliessen_angefragt, fokus, groesse };
  Art art;
  // Set by the handler on a close request to keep the window open.
  bool verhindert = false;
  void verhindern() { verhindert = true; }
};
class Fenster;
using FensterHandler = std::function<void(Fenster&, FensterEreignis&)>;

// Second start: arguments and working folder of the new process; runs in the first instance's main thread.
using ZweiterStartHandler = std::function<void(App&, std::vector<std::string> argumente, std::string ordner)>;

// Runs once on the main thread when the event loop is ready; an error ends the program.
using SetupHook = std::function<tl::expected<void, std::string>(App&)>;

// The window's calls are safe from any thread; they are carried out on the main thread.
class Fenster {
 public:
  virtual ~Fenster() = default;
  virtual std::string label() const = 0;
  virtual void zeigen() = 0;
  virtual void entminimieren() = 0;
  virtual void fokussieren() = 0;
  virtual void verstecken() = 0;
  virtual bool sichtbar() const = 0;
};

struct TrayBild {
  std::vector<std::uint8_t> rgba;
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
};

struct MenuVorlage {
  std::string id;  // empty for a separator
  std::string text;
  bool aktiv = true;
  bool trenner = false;
};

// A tray menu entry whose text and state may be changed from any thread.
class MenuEintrag {
 public:
  virtual ~MenuEintrag() = default;
  virtual std::string id() const = 0;
  virtual void text_setzen(std::string text) = 0;
  virtual void aktiv_setzen(bool aktiv) = 0;
};

// A tray icon; every call is safe from any thread (carried out on the main thread). Pictures of the wrong
// size are ignored.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void bild_setzen(TrayBild bild) = 0;
  virtual void tooltip_setzen(std::string text) = 0;
  virtual std::shared_ptr<MenuEintrag> eintrag(const std::string& id) = 0;
};

// A click on the tray icon. The Linux indicator reports only a middle click (Taste::mitte); a left click
// there opens the menu.
struct TrayEreignis {
  enum class Art { klick, doppelklick, betreten, bewegen, verlassen };
  enum class Taste { links, rechts, mitte };
  Art art = Art::klick;
  Taste taste = Taste::links;
  bool losgelassen = true;
};

struct TrayVorlage {
  std::string id;
  TrayBild bild;
  std::string tooltip;
  std::vector<MenuVorlage> menu;
  bool menu_bei_linksklick = false;
  std::function<void(App&, const std::string& eintrag_id)> bei_menu;
  std::function<void(App&, const TrayEreignis&)> bei_klick;
};

enum class Ordner { lokale_daten, konfiguration, log };

class App {
 public:
  virtual ~App() = default;

  virtual Fenster* fenster(const std::string& label) = 0;
  // Sends an event to the page; safe from any thread.
  virtual void senden(const std::string& ereignis, Json nutzlast) = 0;
  // From another thread it waits until the main thread has made the icon, so that thread must not be
  // waiting for the caller.
  virtual tl::expected<std::shared_ptr<Tray>, std::string> tray_anlegen(TrayVorlage vorlage) = 0;
  virtual tl::expected<std::shared_ptr<Tray>, std::string> tray(const std::string& id) = 0;
  // Per-user folder named after the application identifier.
  virtual tl::expected<std::filesystem::path, std::string> ordner(Ordner art) = 0;
  // Ends the process from any thread after the shell's clean-up.
  virtual void beenden(int code) = 0;
  virtual const Kontext& kontext() const = 0;

  // The state registry: one value per type, registered once.
  template <typename T>
  void verwalten(std::shared_ptr<T> wert) {
    registrieren(std::type_index(typeid(T)), std::move(wert));
  }
  // Null when no value of that type was registered.
  template <typename T>
  std::shared_ptr<T> verwaltet() {
    return std::static_pointer_cast<T>(nachschlagen(std::type_index(typeid(T))));
  }

 protected:
  // Every backend keeps its values in the shared registry (shell/register.h); stand-ins may replace it.
  virtual void registrieren(std::type_index typ, std::shared_ptr<void> wert) {
    register_.eintragen(typ, std::move(wert));
  }
  virtual std::shared_ptr<void> nachschlagen(std::type_index typ) { return register_.finden(typ); }

 private:
  Register register_;
};

// Everything registered with the builder, in registration order; the platform backend runs it.
struct Registrierung {
  ZweiterStartHandler zweiter_start;
  bool updater = false;  // settings come from Kontext::updater
  SetupHook setup;
  FensterHandler fenster;
  std::vector<std::string> befehl_namen;  // the program's own calls; only these reach the dispatcher
  Dispatcher befehle;
};

class Builder {
 public:
  Builder& einzelinstanz(ZweiterStartHandler handler);
  Builder& updater();
  Builder& setup(SetupHook hook);
  Builder& fenster_ereignisse(FensterHandler handler);
  Builder& befehle(std::vector<std::string> namen, Dispatcher dispatcher);

  // Builds the application and runs its event loop; returns only when building fails. A second start
  // hands over to the running instance and ends the process with code 0 in here.
  tl::expected<void, std::string> laufen(Kontext kontext);

 private:
  Registrierung reg_;
};

// The platform backend (shell_linux.cpp, shell_windows.cpp): builds the application and runs its loop.
tl::expected<void, std::string> plattform_laufen(Registrierung reg, Kontext kontext);

}  // namespace shell
