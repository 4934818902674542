#pragma once
// Inside the module: the platform layer of the mount process and small helpers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "basis/pfad.h"
#include "laufwerk/laufwerk.h"

namespace laufwerk {

void zufall(std::uint8_t* ziel, std::size_t laenge);

using basis::pfad_text;
// "exit code: N", or with the highest bit set "exit code: 0x…" in lower-case hexadecimal.
std::string exit_status_text(std::uint32_t code);

// The added variables as they go into the child's environment block: a name must be non-empty and hold
// neither '=' nor NUL, a value no NUL. The German sentence names the offending variable (never its value).
tl::expected<void, std::string> umgebung_pruefen(
    const std::vector<std::pair<std::string, std::string>>& umgebung);
// True for a variable that sets our remote (RCLONE_WEBDAV_*, RCLONE_CONFIG_NIMBODRIVE_*, in any case):
// the child inherits none of these, since each one would change the name of its cache folder.
bool remote_einstellung(std::string_view name);

// The companion's counters from its "vfs/stats" answer: uploads in progress plus queued, and the cache
// bytes when the answer names them.
void zaehler_lesen(const nlohmann::json& antwort, Anzeige& anzeige);

// --- the cache check before a start (cache_notiz.cpp, cache_pruefen.cpp) ---

// A byte range [pos, pos + groesse) of a cached file.
struct Bereich {
  std::uint64_t pos = 0;
  std::uint64_t groesse = 0;
  friend bool operator==(const Bereich&, const Bereich&) = default;
};
using Bereiche = std::vector<Bereich>;

// The companion's note on one cached file, with its own field names (ModTime, ATime, Size, Rs,
// Fingerprint, Dirty).
struct Notiz {
  std::string mod_time;
  std::string a_time;
  std::uint64_t groesse = 0;
  Bereiche bereiche;
  std::string fingerprint;
  bool dirty = false;
  friend bool operator==(const Notiz&, const Notiz&) = default;
};

// The note as the companion reads it; none when it would not load it (empty, cut, not an object, a
// field of the wrong type, a negative or overlong range), so that it would drop the data file.
std::optional<Notiz> notiz_lesen(std::string_view text);
// The note file's text, bounded; none when it cannot be read.
std::optional<std::string> notiz_datei_lesen(const std::filesystem::path& datei);
// A temporary file beside `datei`, then a rename over it: a kill or a crash leaves the old text or the
// new one, never a cut one.
bool atomar_schreiben(const std::filesystem::path& datei, const std::string& text);
// True when the item of this note may hold work the share lacks: the note is dirty, damaged or missing.
// The notes on disk are the record of unsent work; the companion's counter knows only what it runs.
bool ungesendet(const std::filesystem::path& notiz);
// "1 ungesendete Datei", "2 ungesendete Dateien", for the log.
std::string ungesendete_text(std::uint64_t anzahl);
// The note in the companion's own layout (tab-indented, its field order).
std::string notiz_text(const Notiz& notiz);
// Sorted, overlapping and touching ranges merged, empty ones dropped.
Bereiche vereinigen(Bereiche bereiche);
// True when every byte of `teil` lies in `ganz`.
bool enthalten(const Bereiche& ganz, const Bereiche& teil);
// The parts of [0, grenze) that `vorhanden` lacks.
Bereiche fehlende(const Bereiche& vorhanden, std::uint64_t grenze);
// The bytes in both.
Bereiche schnitt(const Bereiche& a, const Bereiche& b);
// The share object's size that the companion's fingerprint names; none for "" or anything else.
std::optional<std::uint64_t> fingerprint_groesse(std::string_view fingerprint);
// The path below the share's root as URL path: each segment percent-encoded (all but A-Z a-z 0-9 - . _ ~).
std::string url_pfad(const std::filesystem::path& relativ);
// True when the name holds one of the stand-ins the companion puts into its cache's file names for
// characters the system cannot store there; such a name is not the share's name.
bool ersatzzeichen(std::string_view name);

// --- rescue copies (cache_retten.cpp) ---

// The rescue folder beside the cache: "Cache leeren" leaves it.
std::filesystem::path rettungs_ordner(const Pfade& pfade);
// The item taken out of the cache: its data file moved to `rettung`/`relativ` (a free name, an earlier
// rescue stays) by a rename, or where that fails by a sparse copy, and only then the data file and its
// note removed. Logs a warning line naming the file, where it went and `grund`. The rescue's path, or
// none when nothing could be kept (then nothing is removed).
std::optional<std::filesystem::path> heraus_retten(const std::filesystem::path& daten,
                                                   const std::filesystem::path& notiz,
                                                   const std::filesystem::path& rettung,
                                                   const std::filesystem::path& relativ,
                                                   const std::string& grund);
// A name from the cache for a log line: control characters replaced.
std::string name_fuer_log(const std::filesystem::path& pfad);

// Checks the notes of the remote folder `remote_ordner` (all of the program's folders when empty) and
// makes each one a kill damaged safe (see cache_pruefen.cpp); logs what it repaired or rescued. Never
// fails: whatever it cannot judge it leaves to the companion.
void cache_pruefen(const std::string& webdav_host, const Pfade& pfade, const api::Anmeldung& anmeldung,
                   const std::string& remote_ordner);

// --- which cache folder belongs to which account (cache_ordner.cpp) ---

// The account a folder's work belongs to: the share's host and the user.
struct Konto {
  std::string host;
  std::string benutzer;
  friend bool operator==(const Konto&, const Konto&) = default;
};

// The record beside the cache: each folder's account, and whether the companion was once seen using
// another folder than the computed one (then the rules below rest for good).
struct Zuordnung {
  std::map<std::string, Konto> ordner;
  bool gesperrt = false;
  std::string berechnet, echt;  // the two names of that sighting
  friend bool operator==(const Zuordnung&, const Zuordnung&) = default;
};
std::optional<Zuordnung> zuordnung_lesen(std::string_view text);  // none when damaged
std::string zuordnung_text(const Zuordnung& zuordnung);
std::filesystem::path zuordnungs_datei(const Pfade& pfade);

// The name the companion gives the remote's cache folder for exactly this environment of the child:
// "nimbodrive{XXXXX}", XXXXX from an MD5 over its RCLONE_CONFIG_NIMBODRIVE_* settings but the type.
std::string remote_ordner(const std::vector<std::pair<std::string, std::string>>& umgebung);

// Before a start: the unsent items of the account's other folders move into `eigener` (the companion's
// folder), other accounts' unsent work goes to the rescue folder, emptied folders are removed, and the
// record notes `eigener` as the account's. False, and nothing done, once the record is locked or
// unreadable: the cache check must then look at every folder.
bool cache_ordnen(const Pfade& pfade, const std::string& eigener, const Konto& konto);
// Its other accounts' part alone is fremde_retten (laufwerk.h). Both honour the lock.
// Compares the folder the companion names in its "vfs/stats" answer with the computed one; on a
// difference logs an error and locks the record. True once compared, or when there is nothing to compare.
bool ordner_abgleichen(const Pfade& pfade, const RcloneProzess& prozess, const nlohmann::json& antwort);

// --- platform layer (rclone_linux.cpp / rclone_windows.cpp) ---

// A port of a loopback listener opened and closed again; none when that fails.
std::optional<std::uint16_t> freier_rc_port();
// Creates the child with its streams on the null device; the error is the system's text.
tl::expected<Kind, std::string> kind_starten(const std::filesystem::path& programm,
                                             const std::vector<std::string>& argumente,
                                             const std::vector<std::pair<std::string, std::string>>& umgebung,
                                             std::optional<Job> job, const std::string& einhaengepunkt);
// The file's allocated ranges (data, not holes); none when the system cannot tell, or for a symbolic link.
std::optional<Bereiche> belegte_bereiche(const std::filesystem::path& datei);
// Exit status text once the child has ended; none while it runs or when the query fails.
std::optional<std::string> kind_beendet(Kind& kind);
// False when the file system of `ordner` reports holes as data (then no ranges can be told apart).
bool loecher_erkennbar(const std::filesystem::path& ordner);
struct DateiInfo {
  std::uint64_t groesse = 0;
};
// The size of a regular file; none for a link or anything else.
std::optional<DateiInfo> datei_info(const std::filesystem::path& datei);
// Creates a new, empty file whose unwritten parts stay holes (Windows: the sparse attribute); false when
// it exists or cannot be made.
bool duenn_anlegen(const std::filesystem::path& datei);
// Ends the child and waits for it without a limit. Linux: SIGTERM, then SIGKILL when it still runs after
// system::frist_nach_sigterm, the bound leftover companions get too. Windows: at once by force with exit
// code 1 (the job object knows no gentler way).
void kind_toeten(Kind& kind);
unsigned long kind_pid(const Kind& kind);
// A mount on the folder whose companion has gone (a killed program leaves one on Linux) is detached;
// true when there was one and it is gone. Windows removes the drive with its process: always false.
bool tote_einbindung_abhaengen(const std::filesystem::path& punkt);

}  // namespace laufwerk
