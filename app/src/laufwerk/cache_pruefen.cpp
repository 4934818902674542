// The cache check before every start of the companion. A kill can land while the companion rewrites a
// file's note (it truncates, then writes), and its next start drops the data file of an empty or cut note:
// a file saved but not yet sent would be gone. A kill while a file is open leaves a note that lags behind
// its data, so that the next start would copy the share's older bytes over the local ones. Each such note is
// made safe here, before the companion reads them:
// - a sound note of a clean file costs one small read and nothing more;
// - a dirty note that does not cover the data file's allocated ranges (or size) gets them added;
// - a damaged note of a file the share does not hold becomes a dirty note again, so that the file is sent
//   (only when the data file holds every byte: a hole would go out as zeros);
// - a damaged note of a file the share holds, or one the share cannot be asked about (nor one whose cached
//   name holds the companion's stand-ins for characters the system cannot store), is left to the
//   companion (which drops the data file), after a copy of the data file went to the rescue folder
//   whenever it may differ from the share's.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "api/dienst.h"
#include "basis/protokoll.h"
#include "laufwerk/intern.h"

namespace laufwerk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// All questions to the share together; after the first one without a clear answer none follows.
constexpr auto kFragezeit = 30s;
// The share names whole seconds.
constexpr std::int64_t kZeitToleranz = 2;

std::optional<fs::file_time_type> aenderungszeit(const fs::path& datei) {
  std::error_code f;
  const auto zeit = fs::last_write_time(datei, f);
  if (f) return std::nullopt;
  return zeit;
}

std::string rfc3339(fs::file_time_type zeit) {
  const auto sys =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(zeit));
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", sys);
}

std::int64_t sekunden(fs::file_time_type zeit) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(zeit).time_since_epoch())
      .count();
}

class Pruefung {
 public:
  Pruefung(const std::string& host, const Pfade& pfade, const api::Anmeldung& anmeldung)
      : host_(host),
        anmeldung_(anmeldung),
        cache_(pfade.cache_ordner),
        gerettet_(rettungs_ordner(pfade)),
        frist_(std::chrono::steady_clock::now() + kFragezeit) {}

  // Every data file below vfs/<remote>/, the remote's folders those named after ours (only `nur` when given).
  void alle(const std::string& nur) {
    std::error_code f;
    for (fs::directory_iterator it(cache_ / "vfs", f), ende; !f && it != ende; it.increment(f)) {
      const auto name = pfad_text(it->path().filename());
      if (name.rfind("nimbodrive", 0) != 0 || !fs::is_directory(it->symlink_status())) continue;
      if (!nur.empty() && name != nur) continue;
      std::error_code g;
      // Links are neither followed (the default) nor checked: they lead out of the cache.
      for (fs::recursive_directory_iterator
               innen(it->path(), fs::directory_options::skip_permission_denied, g),
           schluss;
           !g && innen != schluss; innen.increment(g)) {
        if (fs::is_regular_file(innen->symlink_status()))
          datei(it->path().filename(), innen->path().lexically_relative(it->path()));
      }
    }
  }

 private:
  void datei(const fs::path& remote, const fs::path& relativ) {
    const auto daten = cache_ / "vfs" / remote / relativ;
    // The note's path, its folders not links: a note is only ever written inside the cache.
    auto notiz_pfad = cache_ / "vfsMeta";
    fs::file_status notiz_status;  // of the last part, the note itself
    for (const auto& teil : remote / relativ) {
      notiz_pfad /= teil;
      std::error_code f;
      notiz_status = fs::symlink_status(notiz_pfad, f);
      if (fs::is_symlink(notiz_status)) return;
    }
    std::error_code f;
    const auto groesse = fs::file_size(daten, f);
    if (f) return;
    const auto text = fs::exists(notiz_status) ? notiz_datei_lesen(notiz_pfad) : std::string();
    if (!text) return;  // unreadable or huge: the companion judges it itself
    if (const auto notiz = notiz_lesen(*text)) {
      if (notiz->dirty) ergaenzen(*notiz, daten, notiz_pfad, relativ, groesse);
      return;
    }
    beschaedigt(daten, notiz_pfad, relativ, groesse);
  }

  // A dirty note whose ranges or size lag behind its data file.
  void ergaenzen(const Notiz& notiz, const fs::path& daten, const fs::path& notiz_pfad,
                 const fs::path& relativ, std::uintmax_t groesse) {
    const auto belegt = belegte_bereiche(daten);
    if (!belegt) {
      // Which bytes the file holds is unknown: nothing is marked present, the file itself is kept.
      if (groesse > notiz.groesse) retten(daten, relativ, "belegte Bereiche unbekannt");
      return;
    }
    if (groesse <= notiz.groesse && enthalten(notiz.bereiche, *belegt)) return;
    auto neu = notiz;
    auto alle = notiz.bereiche;
    alle.insert(alle.end(), belegt->begin(), belegt->end());
    neu.bereiche = vereinigen(std::move(alle));
    neu.groesse = std::max<std::uint64_t>(notiz.groesse, groesse);
    if (atomar_schreiben(notiz_pfad, notiz_text(neu)))
      log_->warn("[laufwerk] Cache: Notiz von {} ergänzt, die ungesendeten Änderungen bleiben erhalten",
                 name_fuer_log(relativ));
    else
      retten(daten, relativ, "Notiz nicht schreibbar");
  }

  void beschaedigt(const fs::path& daten, const fs::path& notiz_pfad, const fs::path& relativ,
                   std::uintmax_t groesse) {
    // Asked under a name the share does not use, a 404 would send a stale copy over its file.
    if (ersatzzeichen(pfad_text(relativ))) {
      retten(daten, relativ, "Name mit Ersatzzeichen, auf der Freigabe nicht eindeutig");
      return;
    }
    const auto stand = fragen(relativ);
    const auto zeit = aenderungszeit(daten);
    if (stand.art == api::DateiStand::Art::fehlt) {
      const auto belegt = belegte_bereiche(daten);
      if (!zeit || !belegt || !enthalten(*belegt, {{0, groesse}})) {
        retten(daten, relativ, "nicht auf der Freigabe, Datei mit Lücken");
        return;
      }
      Notiz neu;
      neu.mod_time = neu.a_time = rfc3339(*zeit);
      neu.groesse = groesse;
      if (groesse > 0) neu.bereiche = {{0, groesse}};
      neu.dirty = true;
      if (atomar_schreiben(notiz_pfad, notiz_text(neu)))
        log_->warn("[laufwerk] Cache: {} war noch nicht gesendet, Notiz wiederhergestellt, wird hochgeladen",
                   name_fuer_log(relativ));
      else
        retten(daten, relativ, "Notiz nicht schreibbar");
      return;
    }
    if (stand.art == api::DateiStand::Art::unklar) {
      retten(daten, relativ, "Freigabe nicht befragbar: " + stand.grund);
      return;
    }
    const bool gleich = !stand.ordner && stand.groesse == groesse && stand.geaendert && zeit &&
                        std::abs(*stand.geaendert - sekunden(*zeit)) <= kZeitToleranz;
    if (!gleich) retten(daten, relativ, "weicht von der Datei auf der Freigabe ab");
  }

  api::DateiStand fragen(const fs::path& relativ) {
    api::DateiStand stand;
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(frist_ - std::chrono::steady_clock::now());
    if (freigabe_fort_ || rest <= 0ms) {
      stand.grund = "Freigabe nicht erreichbar";
      return stand;
    }
    stand = api::datei_stand_an("https://" + host_ + "/tekta/" + url_pfad(relativ), anmeldung_, rest);
    // One question without a clear answer is enough: the start does not wait for a share that is gone.
    if (stand.art == api::DateiStand::Art::unklar) freigabe_fort_ = true;
    return stand;
  }

  void retten(const fs::path& daten, const fs::path& relativ, const std::string& grund) {
    kopie_retten(daten, gerettet_, relativ, grund);
  }

  const std::string& host_;
  const api::Anmeldung& anmeldung_;
  fs::path cache_;
  fs::path gerettet_;
  std::chrono::steady_clock::time_point frist_;
  bool freigabe_fort_ = false;
  std::shared_ptr<spdlog::logger> log_ = protokoll::ziel(protokoll::laufwerk);
};

}  // namespace

void cache_pruefen(const std::string& webdav_host, const Pfade& pfade, const api::Anmeldung& anmeldung,
                   const std::string& remote_ordner) {
  try {
    Pruefung(webdav_host, pfade, anmeldung).alle(remote_ordner);
  } catch (const std::exception& e) {
    // The start goes on: what is left unchecked the companion judges as before.
    protokoll::ziel(protokoll::laufwerk)->warn("[laufwerk] Cache-Prüfung abgebrochen: {}", e.what());
  }
}

}  // namespace laufwerk
