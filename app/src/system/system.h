#pragma once
// The stateless operations on the user's system: drive letters, the autostart entry, the older setup,
// the file-system driver, Explorer and leftover mount processes. Windows and Linux behind one interface.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "basis/befehlszeile.h"
#include "basis/os_fehler.h"

// The namespace sits inside nimbo: a global namespace `system` would clash with ::system of <cstdlib>.
// Callers outside nimbo write nimbo::system::freie_buchstaben(...).
namespace nimbo::system {

// ---- Drive letters -------------------------------------------------------------------------------

// The logical-drive mask read now: bit 0 is A, bit 25 is Z. 0 when it cannot be read.
// Linux: a letter's bit is set when its folder (einhaengepunkt) is a mount point.
std::uint32_t laufwerksmaske();

// The network list: first characters of HKEY_CURRENT_USER\Network's subkeys, a to z upper-cased, in
// enumeration order, duplicates and non-letters kept. Empty when the key cannot be opened; always
// empty on Linux.
std::vector<char> netzlaufwerk_buchstaben();

// True when the letter (a to z count as A to Z) is set in the mask; false for any other character.
bool buchstabe_belegt_in(std::uint32_t maske, char buchstabe);
// The same against the mask read now.
bool buchstabe_belegt(char buchstabe);

// Whether freie_buchstaben keeps the letter: the letter to keep always, otherwise neither occupied now
// nor in the network list.
bool buchstabe_verfuegbar(char buchstabe, std::optional<char> aktuell, const std::vector<char>& netz);

// The letters D to Z that may be offered, ascending; `aktuell` is kept whatever its state.
std::vector<char> freie_buchstaben(std::optional<char> aktuell = std::nullopt);
// The same from a given mask and network list.
std::vector<char> freie_buchstaben_aus(std::uint32_t maske, const std::vector<char>& netz,
                                       std::optional<char> aktuell = std::nullopt);

// The proposed letter of a fresh setup.
char standard_buchstabe();
// The same from a free list: the first of Q R S T P N M L K in it, else its last letter, else Q.
char standard_buchstabe_aus(const std::vector<char>& frei);

// Where the share of that letter is mounted: "Q:" on Windows, <local data>/laufwerke/Q: on Linux.
std::filesystem::path einhaengepunkt(char buchstabe);

// ---- Autostart entry and older setup -------------------------------------------------------------

bool autostart_aktiv();
// true writes the entry for the running executable, false deletes it.
tl::expected<void, std::string> autostart_eintragen(bool an);
// The same for a given executable path.
tl::expected<void, std::string> autostart_eintragen_fuer(bool an, const std::filesystem::path& programm);

// The older setup's folder (LOCALAPPDATA\NimboDrive; Linux: $XDG_DATA_HOME/NimboDrive), or nothing.
std::optional<std::filesystem::path> alter_ordner();
// The older setup's Startup shortcut (Linux: the autostart folder's "Nimbo Drive.desktop"), or nothing.
std::optional<std::filesystem::path> autostart_verknuepfung();
bool alte_einrichtung_vorhanden();
// Removes the shortcut, moves the old cache to `cache_ordner` (one rename, never a copy) when that does
// not exist yet, and removes the old folder. A failed move is logged and leaves the old folder.
void alte_einrichtung_uebernehmen(const std::filesystem::path& cache_ordner);

// ---- File-system driver ----------------------------------------------------------------------------

inline constexpr const char* winfsp_adresse =
    "https://github.com/winfsp/winfsp/releases/download/v2.1/winfsp-2.1.25156.msi";
inline constexpr const char* winfsp_pruefsumme =
    "073a70e00f77423e34bed98b86e600def93393ba5822204fac57a29324db9f7a";
// Bytes of the answer read at most.
inline constexpr std::size_t winfsp_groesste_datei = 52'428'800;
inline constexpr const char* winfsp_dateiname = "nimbodrive-winfsp-2.1.25156.msi";

// Windows: WinFsp's InstallDir in HKLM. Linux: /dev/fuse exists and fusermount3 is on the PATH.
bool winfsp_vorhanden();
// Downloads, checks and installs the built-in package; blocks until the installer has ended.
tl::expected<void, std::string> winfsp_installieren();
// The same for a given address, digest (64 lowercase hex characters) and installer program
// (Windows: found through the usual program search; ignored on Linux).
tl::expected<void, std::string> winfsp_installieren_von(const std::string& adresse,
                                                        const std::string& pruefsumme,
                                                        const std::filesystem::path& installer = "msiexec");
// Download and digest check only: the package bytes, or the German sentence.
tl::expected<std::string, std::string> winfsp_laden(const std::string& adresse,
                                                    const std::string& pruefsumme);
// The installer's exit code (read as signed 32 bits) turned into the result; `vorhanden` is asked only
// for the success codes 0, 1641 and 3010.
tl::expected<void, std::string> installer_ergebnis(std::int32_t code, bool (*vorhanden)() = winfsp_vorhanden);

// "<system message> (os error N)".
std::string fehlertext(const std::error_code& fehler);
// The same for a raw code of the system (GetLastError on Windows, errno on Linux).
inline std::string fehlertext_os(unsigned long code) { return basis::os_fehler(code); }

// Two lowercase hexadecimal digits per byte, in order.
std::string hex_text(std::span<const std::uint8_t> bytes);
std::string hex_text(std::string_view bytes);

// ---- Shell notices, opening, leftover mount processes ---------------------------------------------

// Tells Explorer that the drive appeared or went away (nothing to do on Linux).
void explorer_benachrichtigen(char buchstabe, bool hinzugefuegt);
// Opens a drive root, an address or a file: explorer.exe on Windows, xdg-open on Linux, with the text as
// exactly one argument. Never fails towards the caller.
void explorer_oeffnen(const std::string& ziel);

// One argument for a Windows command line (explorer, msiexec, the companion): basis's one rule.
using basis::windows_argument;

// Ends every running rclone started from `rclone_exe` or from the older setup's folder; one warn line
// per process, one pause afterwards when any was ended. Returns the count. Linux: SIGTERM to all, then
// SIGKILL to those still running after frist_nach_sigterm (their line says "hart beendet").
std::size_t fremde_rclone_beenden(const std::filesystem::path& rclone_exe);
// The pause after ending at least one process.
inline constexpr std::chrono::seconds pause_nach_beenden{3};
// Linux: rclone unmounts on SIGTERM within a second; five leave room for a busy mount on a loaded machine.
inline constexpr std::chrono::seconds frist_nach_sigterm{5};

}  // namespace nimbo::system
