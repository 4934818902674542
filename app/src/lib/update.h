#pragma once
// Self-update: the updater (check the endpoint, download, verify, hand the package to the installer)
// and the update thread that runs one pass after 90 s and then every six hours.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "lib/update_manifest.h"
#include "shell/shell.h"
#include "zustand/zustand.h"

namespace nimbo {

// The updater's own log lines go here, apart from the program's targets.
inline constexpr const char* updater_ziel = "nimbo_drive_updater";

enum class Installationsmodus { passiv, still, einfach };

enum class PaketArt { setup, msi };

// A saved installer, ready to start.
struct Installer {
  PaketArt art = PaketArt::setup;
  std::filesystem::path datei;
};

struct Aktualisierung {
  std::string aktuelle_version;
  std::string neue_version;
  std::string url;
  std::string signatur;
};

using InstallerStart = std::function<tl::expected<void, std::string>(
    const Installer&, Installationsmodus, const std::vector<std::string>& argumente)>;

// Everything the updater works with; the builder fills it from the application.
struct UpdaterKonfig {
  std::vector<std::string> endpunkte;
  std::string oeffentlicher_schluessel;  // Base64 of a minisign public-key file
  std::string version;                   // the running version
  Installationsmodus modus = Installationsmodus::passiv;
  std::vector<std::string> argumente;    // the program's own arguments, without its path
  std::vector<std::string> plattformen;  // manifest keys to try, in order
  std::filesystem::path temp_ordner;     // a fresh folder of our own is made inside for each package
  std::function<void()> vor_dem_beenden;
  // Starts the installer and, on success, ends the process. Empty where this build installs nothing
  // itself (Linux: updates come from the system's packages).
  InstallerStart installer_starten;
};

class Updater {
 public:
  explicit Updater(UpdaterKonfig konfig) : konfig_(std::move(konfig)) {}

  // None when the endpoint announces no greater version.
  tl::expected<std::optional<Aktualisierung>, std::string> pruefen() const;

  // Download, signature, package kind, the before-exit action, installer start. A successful start does
  // not return where the real installer start is used.
  tl::expected<void, std::string> herunterladen_und_installieren(
      const Aktualisierung& aktualisierung,
      const std::function<void(std::size_t teil, std::optional<std::uint64_t> gesamt)>& bei_teil,
      const std::function<void()>& fertig) const;

  const UpdaterKonfig& konfig() const { return konfig_; }

 private:
  UpdaterKonfig konfig_;
};

class UpdaterBuilder {
 public:
  // Settings, version and arguments from the application; the default before-exit action does nothing.
  explicit UpdaterBuilder(shell::App& app);
  UpdaterBuilder& vor_dem_beenden(std::function<void()> aktion);
  tl::expected<Updater, std::string> bauen();

 private:
  UpdaterKonfig konfig_;
  std::string modus_text_;
};

// Platform parts (update_windows.cpp, update_linux.cpp).
// Manifest keys of this build, for the installer kind the executable was packaged with.
std::vector<std::string> plattform_schluessel(const std::string& installer_art);
InstallerStart standard_installer_start();

// Installer parameters as one command-line text (without the program).
std::string argument_quoten(const std::string& argument);
std::string setup_parameter(Installationsmodus modus, const std::vector<std::string>& argumente);
std::string msi_parameter(const std::filesystem::path& datei, Installationsmodus modus,
                          const std::vector<std::string>& argumente);

// One update pass: check, log, download and install.
tl::expected<void, std::string> update_runde(const Updater& updater);

// The update thread's time; a test clock ends the loop by answering false.
class UpdateUhr {
 public:
  virtual ~UpdateUhr() = default;
  virtual bool schlafen(std::chrono::seconds dauer) = 0;
};

inline constexpr std::chrono::seconds update_erste_pause{90};
inline constexpr std::chrono::seconds update_abstand{21600};

// Builds the updater of one pass with a before-exit hook on the given record.
using UpdaterFabrik = std::function<tl::expected<Updater, std::string>(shell::App&, ZustandHandle)>;

// The update thread's body with its seams; returns only when the clock says so or an invariant broke.
void update_schleife(shell::App& app, UpdateUhr& uhr, const UpdaterFabrik& fabrik);
// The same with the real clock and the application's updater; returns only when an invariant broke.
void update_schleife(shell::App& app);

}  // namespace nimbo
