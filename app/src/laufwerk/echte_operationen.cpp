// The drive thread's operations as the running program does them.

#include "bau_einstellungen.h"
#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "system/system.h"

namespace laufwerk {

// Both constructors only store the WebDAV host and the API base; this one takes them from the
// build settings, and the other takes them as given.
EchteOperationen::EchteOperationen() : EchteOperationen(bau::webdav_host, bau::api_basis) {}
EchteOperationen::EchteOperationen(std::string webdav_host, std::string api_basis)
    : webdav_host_(std::move(webdav_host)), api_basis_(std::move(api_basis)) {}

std::optional<Job> EchteOperationen::job_erstellen() { return laufwerk::job_erstellen(); }

tl::expected<RcloneProzess, std::string> EchteOperationen::starten(const Pfade& pfade,
                                                                   const api::Anmeldung& anmeldung,
                                                                   char buchstabe, std::optional<Job> job) {
  // The companion is started against the stored WebDAV host; the same host and its "/tekta/" root
  // are what the cache check and ordner_leer ask.
  return rclone_starten_bei(webdav_host_, pfade, anmeldung, buchstabe, job);
}

std::optional<std::string> EchteOperationen::beendet(RcloneProzess& prozess) {
  return rclone_beendet(prozess);
}
void EchteOperationen::stoppen(RcloneProzess& prozess) { rclone_stoppen(prozess); }
std::optional<nlohmann::json> EchteOperationen::rc(const RcloneProzess& prozess, const std::string& methode) {
  return rc_aufruf(prozess, methode);
}
bool EchteOperationen::winfsp_vorhanden() { return nimbo::system::winfsp_vorhanden(); }
bool EchteOperationen::buchstabe_belegt(char buchstabe) { return nimbo::system::buchstabe_belegt(buchstabe); }
bool EchteOperationen::tote_einbindung_loesen(char buchstabe) {
  // The drive letter is first turned into its mount point, and only that path goes to the detach
  // step.
  return tote_einbindung_abhaengen(nimbo::system::einhaengepunkt(buchstabe));
}
void EchteOperationen::fremde_rclone_beenden(const std::filesystem::path& rclone_exe) {
  nimbo::system::fremde_rclone_beenden(rclone_exe);
}
bool EchteOperationen::alte_einrichtung_vorhanden() { return nimbo::system::alte_einrichtung_vorhanden(); }
void EchteOperationen::alte_einrichtung_uebernehmen(const std::filesystem::path& cache_ordner) {
  nimbo::system::alte_einrichtung_uebernehmen(cache_ordner);
}
api::Pruefergebnis EchteOperationen::geraet_pruefen(const api::Anmeldung& anmeldung) {
  return api::geraet_pruefen_an(api_basis_, anmeldung);
}
bool EchteOperationen::ordner_leer(const api::Anmeldung& anmeldung) {
  // The share's root folder on the stored host, the same base that the cache check puts each
  // file's path after.
  return api::ordner_leer_an("https://" + webdav_host_ + "/tekta/", anmeldung);
}
void EchteOperationen::anmeldung_loeschen() { api::anmeldung_loeschen(); }
void EchteOperationen::explorer_benachrichtigen(char buchstabe, bool hinzugefuegt) {
  nimbo::system::explorer_benachrichtigen(buchstabe, hinzugefuegt);
}

// Called before the count in laufwerk::cache_leeren, which deletes nothing while any note records
// unsent work or cannot be read. Without an account nothing is rescued, and that count alone
// decides.
bool EchteOperationen::cache_leeren(const Pfade& pfade, const std::optional<api::Anmeldung>& anmeldung) {
  // Another account's unsent work exists nowhere else and is never this account's to send.
  if (anmeldung) fremde_retten(webdav_host_, pfade, *anmeldung);
  // False when the notes cannot be read, when unsent files remain, or when deleting the cache
  // folder fails part way.
  return laufwerk::cache_leeren(pfade);
}

}  // namespace laufwerk
