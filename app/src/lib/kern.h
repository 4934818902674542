#pragma once
// The application core: the state object and the page's events, the twelve calls, the tray, the window
// and the quit sequence, and the start-up hook that ties them to the shell.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "bau_einstellungen.h"
#include "laufwerk/laufwerk.h"
#include "shell/shell.h"
#include "zustand/zustand.h"

namespace nimbo {

inline constexpr const char* version = bau::version;

// The peers the core itself talks to. The program uses the built-in ones; tests register others in the
// shell's state registry.
struct Gegenstellen {
  std::string api_basis;
  std::function<tl::expected<void, std::string>()> treiber_installieren;
  // The share's host, as the drive thread's companion is given it.
  std::string webdav_host;
  static Gegenstellen eingebaut();
};
Gegenstellen gegenstellen(shell::App& app);

// The managed state; a missing one is a broken invariant.
std::shared_ptr<App> app_zustand(shell::App& app);

// ---- State object and events ----

// The sixteen keys, built under the record's lock together with the system probes.
shell::Json zustand_json(const ZustandHandle& zustand);
// Builds the object for the managed App and sends it as the event "zustand".
void zustand_senden(shell::App& app);
std::vector<std::string> buchstaben_als_text(const std::vector<char>& buchstaben);

// ---- Calls ----

// The letter rule: the first Unicode character of the text (its UTF-8 bytes), a to z upper-cased; none
// for an empty text.
std::optional<std::string> buchstabe_aus(const std::string& text);

bool befehl_ausfuehren(shell::App& app, const std::string& name, const shell::Json& argumente,
                       shell::Antwort antwort);
const std::vector<std::string>& befehl_namen();
void verbinden(App& app);
void laufwerk_oeffnen(App& app);

// ---- Tray ----

inline constexpr const char* tray_id = "nimbodrive";

std::string statustext(const laufwerk::Anzeige& anzeige);
std::array<std::uint8_t, 3> punkt_farbe(const std::string& phase, std::uint64_t uploads);
// One pixel of the dot's drawing: the old RGBA at distance d from the centre.
std::array<std::uint8_t, 4> punkt_mischen(std::array<std::uint8_t, 4> alt, float d,
                                          std::array<std::uint8_t, 3> farbe);
// The built-in picture with the status dot.
shell::TrayBild tray_symbol(const std::string& phase, std::uint64_t uploads);
// The same on a given PNG; the fatal "Symbol" when it does not decode.
shell::TrayBild tray_symbol_aus(std::span<const std::uint8_t> png, const std::string& phase,
                                std::uint64_t uploads);
std::span<const std::uint8_t> tray_basis_png();

std::vector<shell::MenuVorlage> tray_menue_eintraege();
// The title the icon shows for a display ("Nimbo Drive – " and its status text).
std::string tray_titel(const laufwerk::Anzeige& anzeige);
// The icon as it is created: picture, title and status entry already those of the first display, the
// same that the drive thread's first refresh publishes, so that no other text is ever shown meanwhile.
shell::TrayVorlage tray_vorlage(const laufwerk::Anzeige& anfang);
void tray_aktualisieren(shell::App& app, const std::shared_ptr<shell::MenuEintrag>& status_eintrag,
                        const laufwerk::Anzeige& anzeige);
void tray_menue(shell::App& app, const std::string& eintrag_id);
void tray_klick(shell::App& app, const shell::TrayEreignis& ereignis);
// The button whose click shows the window: the left one; on Linux, whose indicator opens the menu on a
// left click, the middle one.
shell::TrayEreignis::Taste fenster_taste();

// ---- Window and quit ----

void fenster_zeigen(shell::App& app);
void fenster_schliessen(shell::Fenster& fenster, shell::FensterEreignis& ereignis);
void beenden_anfragen(shell::App& app);
bool beenden(shell::App& app, bool trotzdem);
void beenden_ausfuehren(shell::App& app, ZustandHandle zustand);
// SIGTERM, SIGINT and SIGHUP quit as a confirmed "Beenden" does (Linux; main thread, once the state
// exists).
void bei_signalen_beenden(shell::App& app);

inline constexpr int herunterfahren_versuche = 80;
inline constexpr std::chrono::milliseconds herunterfahren_pause{250};
// Raises `beenden` and waits for the drive thread's `beendet`, at most the polls given.
void herunterfahren(const ZustandHandle& zustand);
void herunterfahren(const ZustandHandle& zustand, int versuche, std::chrono::milliseconds pause);
// The updater's before-exit hook: owns its handle and stops the drive without ending the program.
std::function<void()> vor_dem_beenden(ZustandHandle zustand);

// ---- Start-up ----

tl::expected<void, std::string> setup(shell::App& app);
// Signs a discarded login out at the service; the outcome is ignored.
void alte_anmeldung_abmelden(api::Anmeldung anmeldung, std::string api_basis);
// The update thread's start, the last step of setup.
void update_faden_starten(shell::App& app);
// Path of the running executable.
tl::expected<std::filesystem::path, std::string> programm_pfad();
// What opening the drive hands to Explorer: "Q:\\" on Windows, the letter's folder on Linux.
std::string laufwerk_ziel(char buchstabe);
// rclone beside the executable.
std::filesystem::path rclone_neben(const std::filesystem::path& programm);
// The companion's cache as setup hands it to the drive thread: "cache" in the local-data folder.
tl::expected<std::filesystem::path, std::string> cache_ordner(shell::App& app);

}  // namespace nimbo
