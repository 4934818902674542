#pragma once
// The drive connection: the mount process (start, remote control, stop) and the drive thread that owns it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "netz/netz.h"
#include "zustand/zustand.h"

namespace laufwerk {

using Zeitpunkt = std::chrono::steady_clock::time_point;

// The four paths the setup hook hands to the drive thread.
struct Pfade {
  std::filesystem::path rclone_exe;
  std::filesystem::path cache_ordner;
  std::filesystem::path log_datei;
  std::filesystem::path konfig_datei;
};

// The display snapshot: the six leading fields of nimbo::Zustand.
struct Anzeige {
  std::string phase;
  std::string meldung;
  std::string hinweis;
  std::uint64_t uploads = 0;
  std::uint64_t cache_bytes = 0;
  char buchstabe = 'A';
  friend bool operator==(const Anzeige&, const Anzeige&) = default;
};

// A job object whose children end with the program (Windows HANDLE); Linux has none.
using Job = void*;

// The created child process. Dropping it closes its handles but never ends the process.
class Kind {
 public:
  struct Daten;
  Kind();
  explicit Kind(std::unique_ptr<Daten> daten);
  ~Kind();
  Kind(Kind&&) noexcept;
  Kind& operator=(Kind&&) noexcept;
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;

  Daten* daten() const { return daten_.get(); }

 private:
  std::unique_ptr<Daten> daten_;
};

struct RcloneProzess {
  Kind kind;
  std::string rc_passwort;
  Zeitpunkt gestartet{};
  char buchstabe = 'A';
  std::uint16_t rc_port = 0;
  bool gemeldet = false;
  // The cache folder computed for the child's settings, and whether its own answer confirmed it yet.
  std::string remote_ordner;
  bool ordner_abgeglichen = false;
  // The remote control's client, kept for the process's lifetime (its connection stays open).
  std::shared_ptr<netz::Sitzung> rc_sitzung = std::make_shared<netz::Sitzung>();
};

// --- Mount process control ---

tl::expected<RcloneProzess, std::string> rclone_starten(const Pfade& pfade, const api::Anmeldung& anmeldung,
                                                        char buchstabe, std::optional<Job> job);
// The same with the share's host given (tests aim it at a local server).
tl::expected<RcloneProzess, std::string> rclone_starten_bei(const std::string& webdav_host,
                                                            const Pfade& pfade,
                                                            const api::Anmeldung& anmeldung, char buchstabe,
                                                            std::optional<Job> job);
std::optional<nlohmann::json> rc_aufruf(const RcloneProzess& prozess, const std::string& methode);
void rclone_stoppen(RcloneProzess& prozess);
std::string zufalls_passwort();
std::string verschleiern(const std::string& text);

// The pieces of a start, exposed for the tests: the 26 arguments and the seven added variables.
std::vector<std::string> rclone_argumente(const Pfade& pfade, const std::string& einhaengepunkt,
                                          std::uint16_t rc_port);
std::vector<std::pair<std::string, std::string>> rclone_umgebung(const std::string& webdav_host,
                                                                 const api::Anmeldung& anmeldung,
                                                                 const std::string& rc_passwort);

// Asks without waiting whether the child has ended; its exit status text when it has.
std::optional<std::string> rclone_beendet(RcloneProzess& prozess);
// The job object of the drive thread (kill on close); none where it cannot be made.
std::optional<Job> job_erstellen();
// The process id of the child (0 when there is none).
unsigned long rclone_pid(const RcloneProzess& prozess);

// --- The cache's unsent work (cache_ungesendet.cpp) ---

// The unsent files in the whole cache: every data file under <cache>/vfs/nimbodrive*/ (links neither
// followed nor counted) whose note under <cache>/vfsMeta/ is dirty, damaged or missing. None when part of
// the cache cannot be read: it may hold unsent work.
std::optional<std::uint64_t> ungesendete_dateien(const std::filesystem::path& cache_ordner);
// Deletes the cache folder once the companion has ended (the rescue folder beside it stays), unless the
// notes say that unsent work waits or cannot be read: then nothing, and a warning line. True when deleted.
bool cache_leeren(const Pfade& pfade);
// Other accounts' unsent work out of the cache into the rescue folder (never sent to this account's
// share), for the folders but the sign-in's own at the share's host; before the cache is cleared.
void fremde_retten(const std::string& webdav_host, const Pfade& pfade, const api::Anmeldung& anmeldung);

// --- Drive thread ---

// The captures of the drive thread. `tray_aktualisieren` receives every new snapshot.
struct Ueberwachung {
  std::function<void(const Anzeige&)> tray_aktualisieren;
  Pfade pfade;
  nimbo::ZustandHandle zustand;
};

// Time and sleep of the drive thread; tests advance a clock of their own.
class Uhr {
 public:
  virtual ~Uhr() = default;
  virtual Zeitpunkt jetzt() = 0;
  virtual void schlafen(std::chrono::milliseconds dauer) = 0;
};

// Everything the drive thread does to the world outside the shared record.
class Operationen {
 public:
  virtual ~Operationen() = default;
  virtual std::optional<Job> job_erstellen() = 0;
  virtual tl::expected<RcloneProzess, std::string> starten(const Pfade& pfade,
                                                           const api::Anmeldung& anmeldung, char buchstabe,
                                                           std::optional<Job> job) = 0;
  virtual std::optional<std::string> beendet(RcloneProzess& prozess) = 0;
  virtual void stoppen(RcloneProzess& prozess) = 0;
  virtual std::optional<nlohmann::json> rc(const RcloneProzess& prozess, const std::string& methode) = 0;
  virtual bool winfsp_vorhanden() = 0;
  virtual bool buchstabe_belegt(char buchstabe) = 0;
  // Detaches a mount left dead on the letter's folder by an ended companion; true when it did.
  virtual bool tote_einbindung_loesen(char buchstabe) = 0;
  virtual void fremde_rclone_beenden(const std::filesystem::path& rclone_exe) = 0;
  virtual bool alte_einrichtung_vorhanden() = 0;
  virtual void alte_einrichtung_uebernehmen(const std::filesystem::path& cache_ordner) = 0;
  virtual api::Pruefergebnis geraet_pruefen(const api::Anmeldung& anmeldung) = 0;
  virtual bool ordner_leer(const api::Anmeldung& anmeldung) = 0;
  virtual void anmeldung_loeschen() = 0;
  virtual void explorer_benachrichtigen(char buchstabe, bool hinzugefuegt) = 0;
  // Deletes the cache unless a note records unsent work, after the other accounts' unsent work went to
  // the rescue folder; true when it is gone.
  virtual bool cache_leeren(const Pfade& pfade, const std::optional<api::Anmeldung>& anmeldung) = 0;
};

// The real operations; the peers' addresses default to the build settings.
class EchteOperationen : public Operationen {
 public:
  EchteOperationen();
  EchteOperationen(std::string webdav_host, std::string api_basis);
  std::optional<Job> job_erstellen() override;
  tl::expected<RcloneProzess, std::string> starten(const Pfade& pfade, const api::Anmeldung& anmeldung,
                                                   char buchstabe, std::optional<Job> job) override;
  std::optional<std::string> beendet(RcloneProzess& prozess) override;
  void stoppen(RcloneProzess& prozess) override;
  std::optional<nlohmann::json> rc(const RcloneProzess& prozess, const std::string& methode) override;
  bool winfsp_vorhanden() override;
  bool buchstabe_belegt(char buchstabe) override;
  bool tote_einbindung_loesen(char buchstabe) override;
  void fremde_rclone_beenden(const std::filesystem::path& rclone_exe) override;
  bool alte_einrichtung_vorhanden() override;
  void alte_einrichtung_uebernehmen(const std::filesystem::path& cache_ordner) override;
  api::Pruefergebnis geraet_pruefen(const api::Anmeldung& anmeldung) override;
  bool ordner_leer(const api::Anmeldung& anmeldung) override;
  void anmeldung_loeschen() override;
  void explorer_benachrichtigen(char buchstabe, bool hinzugefuegt) override;
  bool cache_leeren(const Pfade& pfade, const std::optional<api::Anmeldung>& anmeldung) override;

 private:
  std::string webdav_host_;
  std::string api_basis_;
};

// The body of the drive thread: real operations and the steady clock.
void ueberwachen(Ueberwachung ueberwachung);
// The same with the clock and the operations given.
void ueberwachen(Ueberwachung ueberwachung, Uhr& uhr, Operationen& operationen);

// The texts the drive thread shows.
std::string hinweis_falsche_firma(const std::string& firma);

}  // namespace laufwerk
