// Which cache folder belongs to which account. The companion names the remote's folder after an MD5 of
// its settings, the obscured token among them: a new sign-in gives it a new folder, and it never reads the
// old one again, so unsent files there would never be sent. Before each start the unsent items of the
// account's other folders are carried into the companion's folder, other accounts' unsent work goes to
// the rescue folder (never to this account's share), and emptied folders are removed. A record beside the
// cache says whose each folder is; a folder it does not name counts as another account's.
//
// A carried item is never left half-moved by a kill: the data file is linked in, its note written
// atomically, and only then the old pair removed. Should the companion ever use another folder than the
// computed one, nothing is moved, rescued or removed from then on: the current folder must never be
// taken for a foreign one.

#include <fmt/format.h>
#include <gcrypt.h>

#include <array>
#include <cctype>
#include <set>

#include "basis/base64.h"
#include "basis/gcrypt.h"
#include "basis/json.h"
#include "basis/protokoll.h"
#include "laufwerk/intern.h"

namespace laufwerk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemote = "nimbodrive";
constexpr std::string_view kEinstellung = "RCLONE_CONFIG_NIMBODRIVE_";
// The companion takes this many characters of the Base64 digest.
constexpr std::size_t kKennungLaenge = 5;
// A record names a handful of folders; a larger text is not ours.
constexpr std::size_t kZuordnungGrenze = 1 << 20;
// Object, folder list, folder, value.
constexpr int kZuordnungTiefe = 4;

fs::path als_pfad(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string klein(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The program's remote folders: the remote's name, with the companion's suffix or without.
bool unser_ordner(const std::string& name) {
  return name == kRemote || (name.size() > kRemote.size() + 1 && name.rfind(kRemote, 0) == 0 &&
                             name[kRemote.size()] == '{' && name.back() == '}');
}

std::optional<std::string> text_feld(const nlohmann::json& objekt, const char* name) {
  const auto it = objekt.find(name);
  if (it == objekt.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The data files below a folder, relative to it (links neither followed nor listed: they lead out of the
// cache); `vollstaendig` false when the walk broke off.
struct Inhalt {
  std::vector<fs::path> dateien;
  bool vollstaendig = true;
};

Inhalt inhalt(const fs::path& wurzel) {
  Inhalt ergebnis;
  std::error_code f;
  const auto status = fs::symlink_status(wurzel, f);
  if (!fs::exists(status)) return ergebnis;
  if (!fs::is_directory(status)) {
    ergebnis.vollstaendig = false;
    return ergebnis;
  }
  fs::recursive_directory_iterator it(wurzel, f), ende;
  for (; !f && it != ende; it.increment(f)) {
    std::error_code g;
    if (fs::is_regular_file(it->symlink_status(g)))
      ergebnis.dateien.push_back(it->path().lexically_relative(wurzel));
  }
  if (f) ergebnis.vollstaendig = false;
  return ergebnis;
}

// True when no part of `relativ` below `basis` is a link: what is written or removed stays in the cache.
bool ohne_links(const fs::path& basis, const fs::path& relativ) {
  auto pfad = basis;
  for (const auto& teil : relativ) {
    pfad /= teil;
    std::error_code f;
    if (fs::is_symlink(fs::symlink_status(pfad, f))) return false;
  }
  return true;
}

bool vorhanden(const fs::path& pfad) {
  std::error_code f;
  return fs::exists(fs::symlink_status(pfad, f));
}

class Ordnung {
 public:
  Ordnung(const Pfade& pfade, std::string eigener, Konto konto)
      : pfade_(pfade),
        vfs_(pfade.cache_ordner / "vfs"),
        meta_(pfade.cache_ordner / "vfsMeta"),
        rettung_(rettungs_ordner(pfade)),
        eigener_(std::move(eigener)),
        konto_(std::move(konto)) {}

  // The record, or none when it is locked or unreadable (then nothing is done).
  std::optional<Zuordnung> laden() {
    const auto datei = zuordnungs_datei(pfade_);
    if (!vorhanden(datei)) return Zuordnung{};
    const auto text = notiz_datei_lesen(datei);
    auto zuordnung = text ? zuordnung_lesen(*text) : std::nullopt;
    if (!zuordnung) {
      log_->error("[laufwerk] Cache: {} unlesbar, im Cache wird nichts verschoben, gerettet oder entfernt",
                  name_fuer_log(datei));
      return std::nullopt;
    }
    if (zuordnung->gesperrt) {
      log_->warn(
          "[laufwerk] Cache: rclone nutzte {} statt {}, im Cache wird nichts verschoben, gerettet oder "
          "entfernt",
          name_fuer_log(als_pfad(zuordnung->echt)), name_fuer_log(als_pfad(zuordnung->berechnet)));
      return std::nullopt;
    }
    return zuordnung;
  }

  // Every folder of the program but the companion's; those of the account carried over when `uebernehmen`.
  void alle(Zuordnung& zuordnung, bool uebernehmen) {
    for (const auto& name : ordner()) {
      const auto eintrag = zuordnung.ordner.find(name);
      const bool gleich = eintrag != zuordnung.ordner.end() && eintrag->second == konto_;
      if (gleich && !uebernehmen) continue;
      if (gleich)
        for (const auto& relativ : inhalt(vfs_ / als_pfad(name)).dateien) uebertragen(name, relativ);
      else
        fremd(name);
      if (entfernen(name)) zuordnung.ordner.erase(name);
    }
  }

 private:
  std::set<std::string> ordner() {
    std::set<std::string> namen;
    for (const auto& teil : {vfs_, meta_}) {
      std::error_code f;
      for (fs::directory_iterator it(teil, f), ende; !f && it != ende; it.increment(f)) {
        const auto name = pfad_text(it->path().filename());
        std::error_code g;
        if (name != eigener_ && unser_ordner(name) && fs::is_directory(it->symlink_status(g)))
          namen.insert(name);
      }
    }
    return namen;
  }

  // Another account's folder: its unsent work out of the cache, never to this account's share.
  void fremd(const std::string& name) {
    const auto ordner = als_pfad(name);
    std::size_t gerettet = 0;
    for (const auto& relativ : inhalt(vfs_ / ordner).dateien) {
      if (!ohne_links(meta_, ordner / relativ) || !ungesendet(meta_ / ordner / relativ)) continue;
      if (heraus_retten(vfs_ / ordner / relativ, meta_ / ordner / relativ, rettung_, relativ,
                        "ungesendet, anderes Konto"))
        ++gerettet;
    }
    if (gerettet > 0)
      log_->warn("[laufwerk] Cache: {} gehört zu einem anderen Konto, {} ungesendete Datei(en) gerettet",
                 name_fuer_log(ordner), gerettet);
  }

  // One unsent item of the account's older folder into the companion's; leaves it where it is when it
  // can be neither carried nor rescued.
  void uebertragen(const std::string& name, const fs::path& relativ) {
    const auto alt = als_pfad(name), neu = als_pfad(eigener_);
    const auto daten = vfs_ / alt / relativ, notiz = meta_ / alt / relativ;
    const auto ziel_daten = vfs_ / neu / relativ, ziel_notiz = meta_ / neu / relativ;
    if (!ohne_links(meta_, alt / relativ) || !ungesendet(notiz)) return;  // a clean one goes with the folder
    if (!ohne_links(vfs_, neu / relativ) || !ohne_links(meta_, neu / relativ)) {
      retten(daten, notiz, relativ, "Ziel im Cache ist eine Verknüpfung");
      return;
    }
    // A damaged or missing note goes along as it is: the cache check judges it in the companion's folder.
    std::optional<std::string> text;
    if (vorhanden(notiz)) {
      text = notiz_datei_lesen(notiz);
      if (!text) {
        retten(daten, notiz, relativ, "Notiz nicht lesbar");
        return;
      }
    }

    std::error_code f;
    // Linked by a run that was killed before it removed the old pair: the move is as good as done.
    const bool verknuepft = fs::equivalent(daten, ziel_daten, f) && !f;
    if (!verknuepft && vorhanden(ziel_daten)) {
      if (!fs::is_regular_file(fs::symlink_status(ziel_daten, f))) {
        retten(daten, notiz, relativ, "Ziel im Cache belegt");
        return;
      }
      if (ungesendet(ziel_notiz)) {
        // Two unsent versions: the newer one is sent, the older one kept apart.
        std::error_code g;
        const auto zeit = fs::last_write_time(daten, f);
        const auto ziel_zeit = fs::last_write_time(ziel_daten, g);
        if (f || g || ziel_zeit >= zeit) {
          retten(daten, notiz, relativ, "ältere ungesendete Fassung");
          return;
        }
        if (!heraus_retten(ziel_daten, ziel_notiz, rettung_, relativ, "ältere ungesendete Fassung")) return;
      } else {
        // A clean copy: replaced only when the share's file is still the one the edit began from.
        const auto gelesen = text ? notiz_lesen(*text) : std::nullopt;
        const auto ziel_text = notiz_datei_lesen(ziel_notiz);
        const auto ziel = ziel_text ? notiz_lesen(*ziel_text) : std::nullopt;
        if (!gelesen || !ziel || gelesen->fingerprint != ziel->fingerprint) {
          retten(daten, notiz, relativ, "Datei auf der Freigabe inzwischen geändert");
          return;
        }
      }
    }
    fs::create_directories(ziel_notiz.parent_path(), f);
    if (!verknuepft) {
      // The target's clean note first, then its data file: never a data file under a note not its own.
      fs::remove(ziel_notiz, f);
      fs::remove(ziel_daten, f);
      fs::create_directories(ziel_daten.parent_path(), f);
      std::error_code verknuepfen;
      fs::create_hard_link(daten, ziel_daten, verknuepfen);
      if (verknuepfen) {
        if (umbenennen(daten, notiz, ziel_daten, ziel_notiz, text))
          uebertragen_melden(relativ, alt);
        else
          retten(daten, notiz, relativ, "nicht übertragbar");
        return;
      }
    }
    if (text && !atomar_schreiben(ziel_notiz, *text)) {
      fs::remove(ziel_daten, f);
      retten(daten, notiz, relativ, "Notiz nicht schreibbar");
      return;
    }
    // The data file first: a note left alone by a kill is dropped by the companion, and nothing is lost.
    fs::remove(daten, f);
    fs::remove(notiz, f);
    uebertragen_melden(relativ, alt);
  }

  void uebertragen_melden(const fs::path& relativ, const fs::path& alt) {
    log_->warn("[laufwerk] Cache: {} aus {} übernommen, ungesendet (gleiches Konto, neue Anmeldung)",
               name_fuer_log(relativ), name_fuer_log(alt));
  }

  // Where the system links no files (FAT): the note first, then the data file by a rename; a kill
  // between leaves the old pair whole and a note without data, which the next run replaces.
  bool umbenennen(const fs::path& daten, const fs::path& notiz, const fs::path& ziel_daten,
                  const fs::path& ziel_notiz, const std::optional<std::string>& text) {
    std::error_code f;
    if (text && !atomar_schreiben(ziel_notiz, *text)) return false;
    fs::rename(daten, ziel_daten, f);
    if (f) {
      fs::remove(ziel_notiz, f);
      return false;
    }
    fs::remove(notiz, f);
    return true;
  }

  void retten(const fs::path& daten, const fs::path& notiz, const fs::path& relativ,
              const std::string& grund) {
    heraus_retten(daten, notiz, rettung_, relativ, grund);
  }

  // Removes both parts of a folder once nothing unsent is left in it; true when it is gone.
  bool entfernen(const std::string& name) {
    const auto ordner = als_pfad(name);
    const auto rest = inhalt(vfs_ / ordner);
    if (!rest.vollstaendig) return false;
    for (const auto& relativ : rest.dateien)
      if (!ohne_links(meta_, ordner / relativ) || ungesendet(meta_ / ordner / relativ)) return false;
    std::error_code f, g;
    // Data first: a kill between leaves only notes, which the next run removes.
    fs::remove_all(vfs_ / ordner, f);
    if (!f) fs::remove_all(meta_ / ordner, g);
    if (f || g) {
      log_->warn("[laufwerk] Cache: {} nicht entfernt: {}", name_fuer_log(ordner), (f ? f : g).message());
      return false;
    }
    log_->info("[laufwerk] Cache: {} entfernt", name_fuer_log(ordner));
    return true;
  }

  const Pfade& pfade_;
  fs::path vfs_, meta_, rettung_;
  std::string eigener_;
  Konto konto_;
  std::shared_ptr<spdlog::logger> log_ = protokoll::ziel(protokoll::laufwerk);
};

void speichern(const Pfade& pfade, const Zuordnung& zuordnung) {
  std::error_code f;
  fs::create_directories(zuordnungs_datei(pfade).parent_path(), f);
  if (!atomar_schreiben(zuordnungs_datei(pfade), zuordnung_text(zuordnung)))
    protokoll::ziel(protokoll::laufwerk)
        ->warn("[laufwerk] Cache: {} nicht schreibbar", name_fuer_log(zuordnungs_datei(pfade)));
}

}  // namespace

std::string remote_ordner(const std::vector<std::pair<std::string, std::string>>& umgebung) {
  // Sorted by key, as the companion joins them; each value quoted with its quotes doubled.
  std::map<std::string, std::string> einstellungen;
  for (const auto& [name, wert] : umgebung) {
    if (name.size() <= kEinstellung.size() || name.rfind(kEinstellung, 0) != 0) continue;
    auto schluessel = klein(name.substr(kEinstellung.size()));
    if (schluessel != "type") einstellungen[std::move(schluessel)] = wert;
  }
  if (einstellungen.empty()) return std::string(kRemote);
  std::string text;
  for (const auto& [schluessel, wert] : einstellungen) {
    if (!text.empty()) text += ',';
    text += schluessel + "='";
    for (const char c : wert) {
      text += c;
      if (c == '\'') text += '\'';
    }
    text += '\'';
  }
  if (!basis::gcrypt_bereit()) throw nimbo::KaputteInvariante("Cache-Ordner: libgcrypt nicht gestartet");
  std::array<unsigned char, 16> digest{};
  gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), text.data(), text.size());
  const auto kennung =
      basis::base64_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return fmt::format("{}{{{}}}", kRemote, kennung.substr(0, kKennungLaenge));
}

fs::path zuordnungs_datei(const Pfade& pfade) {
  return pfade.cache_ordner.parent_path() / "cache-konten.json";
}

std::optional<Zuordnung> zuordnung_lesen(std::string_view text) {
  const auto wert = basis::json_lesen(text, kZuordnungGrenze, kZuordnungTiefe);
  if (!wert.is_object()) return std::nullopt;
  Zuordnung zuordnung;
  if (const auto it = wert.find("ordner"); it != wert.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    // An entry that names no account leaves its folder to the rule for unknown ones.
    for (const auto& [name, eintrag] : it->items()) {
      if (!eintrag.is_object()) continue;
      auto host = text_feld(eintrag, "host");
      auto benutzer = text_feld(eintrag, "benutzer");
      if (host && benutzer) zuordnung.ordner[name] = {std::move(*host), std::move(*benutzer)};
    }
  }
  // Any sign of a sighting locks: a wrong unlock could take the current folder for a foreign one.
  if (const auto it = wert.find("gesperrt"); it != wert.end() && !it->is_null()) {
    zuordnung.gesperrt = true;
    if (it->is_object()) {
      zuordnung.berechnet = text_feld(*it, "berechnet").value_or("");
      zuordnung.echt = text_feld(*it, "echt").value_or("");
    }
  }
  return zuordnung;
}

std::string zuordnung_text(const Zuordnung& zuordnung) {
  nlohmann::json wert = {{"ordner", nlohmann::json::object()}};
  for (const auto& [name, konto] : zuordnung.ordner)
    wert["ordner"][name] = {{"host", konto.host}, {"benutzer", konto.benutzer}};
  if (zuordnung.gesperrt) wert["gesperrt"] = {{"berechnet", zuordnung.berechnet}, {"echt", zuordnung.echt}};
  return wert.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool cache_ordnen(const Pfade& pfade, const std::string& eigener, const Konto& konto) {
  try {
    Ordnung ordnung(pfade, eigener, konto);
    auto zuordnung = ordnung.laden();
    if (!zuordnung) return false;
    const auto vorher = *zuordnung;
    ordnung.alle(*zuordnung, true);
    zuordnung->ordner[eigener] = konto;
    // Entries of folders that are gone (a cleared cache) go too; the companion's own stays.
    std::erase_if(zuordnung->ordner, [&](const auto& eintrag) {
      return eintrag.first != eigener && !vorhanden(pfade.cache_ordner / "vfs" / als_pfad(eintrag.first)) &&
             !vorhanden(pfade.cache_ordner / "vfsMeta" / als_pfad(eintrag.first));
    });
    if (*zuordnung != vorher) speichern(pfade, *zuordnung);
    return true;
  } catch (const std::exception& e) {
    // The start goes on, and the check looks at every folder as it did before.
    protokoll::ziel(protokoll::laufwerk)->warn("[laufwerk] Cache-Ordnung abgebrochen: {}", e.what());
    return false;
  }
}

void fremde_retten(const std::string& webdav_host, const Pfade& pfade, const api::Anmeldung& anmeldung) {
  try {
    Ordnung ordnung(pfade, remote_ordner(rclone_umgebung(webdav_host, anmeldung, "")),
                    {webdav_host, anmeldung.benutzer});
    auto zuordnung = ordnung.laden();
    if (!zuordnung) return;
    const auto vorher = *zuordnung;
    ordnung.alle(*zuordnung, false);
    if (*zuordnung != vorher) speichern(pfade, *zuordnung);
  } catch (const std::exception& e) {
    protokoll::ziel(protokoll::laufwerk)->warn("[laufwerk] Cache-Ordnung abgebrochen: {}", e.what());
  }
}

bool ordner_abgleichen(const Pfade& pfade, const RcloneProzess& prozess, const nlohmann::json& antwort) {
  if (prozess.remote_ordner.empty()) return true;
  const nlohmann::json* pfad = nullptr;
  if (antwort.is_object())
    if (const auto cache = antwort.find("diskCache"); cache != antwort.end() && cache->is_object())
      if (const auto p = cache->find("path"); p != cache->end() && p->is_string()) pfad = &*p;
  if (!pfad) return false;
  // The folder's name is the path's last part, in either system's separators.
  auto text = pfad->get<std::string>();
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  const auto trenner = text.find_last_of("/\\");
  const auto echt = trenner == std::string::npos ? text : text.substr(trenner + 1);
  if (echt.empty()) return false;
  if (echt == prozess.remote_ordner) return true;

  protokoll::ziel(protokoll::laufwerk)
      ->error(
          "[laufwerk] Cache: rclone nutzt {} statt des berechneten {}; von jetzt an wird im Cache nichts "
          "mehr "
          "verschoben, gerettet oder entfernt",
          name_fuer_log(als_pfad(echt)), name_fuer_log(als_pfad(prozess.remote_ordner)));
  // A damaged record is replaced by a locked one: the lock matters more than the accounts it named.
  const auto text_vorher = notiz_datei_lesen(zuordnungs_datei(pfade));
  auto zuordnung = (text_vorher ? zuordnung_lesen(*text_vorher) : std::nullopt).value_or(Zuordnung{});
  if (zuordnung.gesperrt) return true;
  zuordnung.gesperrt = true;
  zuordnung.berechnet = prozess.remote_ordner;
  zuordnung.echt = echt;
  speichern(pfade, zuordnung);
  return true;
}

}  // namespace laufwerk
