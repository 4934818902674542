// The cache check before every start of the companion. A kill can land while the companion rewrites a
// file's note (it truncates, then writes), and its next start drops the data file of an empty or cut note:
// a file saved but not yet sent would be gone. A kill while a file is open leaves a note that lags behind
// its data. Each note is made safe here, before the companion reads it, so that no unsent byte is lost, no
// hole goes to the share as zeros, no newer share file is overwritten by a stale copy, and the drive comes
// up (the companion's reload waits for good on a missing range past the share object's end):
// - a sound note of a clean file costs one small read and nothing more;
// - a dirty note: below its size nothing is ever marked present that its ranges lack, since an allocated
//   block is no proof of a write. A byte there that is not zero is a write the note missed: the item is
//   rescued. Where ranges are missing, the companion downloads them from the share, which is asked first:
//   unless it holds the file at the size the note's fingerprint names, and no missing range reaches past
//   its end, the item is rescued. From the note's size to the data file's end everything is marked
//   present (writes, or the zeros of an extension);
// - a damaged note of a file the share does not hold becomes a dirty note again, so that the file is sent
//   (only when the data file holds every byte: a hole would go out as zeros);
// - a damaged note of a file the share holds, or one the share cannot be asked about (nor one whose cached
//   name holds the companion's stand-ins for characters the system cannot store), is left to the
//   companion (which drops the data file), after the data file went to the rescue folder whenever it may
//   differ from the share's.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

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
constexpr std::size_t kLesePuffer = 1 << 20;

// True when a byte in the ranges is not zero, or when they cannot be read.
bool nicht_null(const fs::path& datei, const Bereiche& bereiche) {
  if (bereiche.empty()) return false;
  std::ifstream ein(datei, std::ios::binary);
  if (!ein) return true;
  std::vector<char> puffer(kLesePuffer);
  for (const auto& b : bereiche) {
    ein.seekg(static_cast<std::streamoff>(b.pos));
    for (std::uint64_t rest = b.groesse; rest > 0;) {
      const auto stueck = static_cast<std::streamsize>(std::min<std::uint64_t>(rest, puffer.size()));
      ein.read(puffer.data(), stueck);
      if (ein.gcount() != stueck) return true;
      if (std::any_of(puffer.begin(), puffer.begin() + stueck, [](char c) { return c != 0; })) return true;
      rest -= static_cast<std::uint64_t>(stueck);
    }
  }
  return false;
}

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
    const auto info = datei_info(daten);
    if (!info) return;
    const auto text = fs::exists(notiz_status) ? notiz_datei_lesen(notiz_pfad) : std::string();
    if (!text) return;  // unreadable or huge: the companion judges it itself
    Posten p{daten, notiz_pfad, relativ, *info};
    if (const auto notiz = notiz_lesen(*text)) {
      if (notiz->dirty) ungesendet(p, *notiz);
      return;
    }
    beschaedigt(p);
  }

  struct Posten {
    fs::path daten, notiz, relativ;
    DateiInfo info;
  };

  // The data file's allocated ranges, none where the file system cannot tell them from holes.
  std::optional<Bereiche> belegt(const fs::path& daten) {
    if (!loecher_) loecher_ = loecher_erkennbar(cache_ / "vfs");
    return *loecher_ ? belegte_bereiche(daten) : std::nullopt;
  }

  // Of the ranges, the ones that may hold bytes: where holes are unknown, all of them.
  Bereiche vielleicht_daten(const fs::path& daten, const Bereiche& bereiche) {
    const auto b = belegt(daten);
    return b ? schnitt(bereiche, *b) : bereiche;
  }

  void ungesendet(const Posten& p, const Notiz& notiz) {
    const auto groesse = p.info.groesse;
    const auto fehlend = fehlende(notiz.bereiche, std::min<std::uint64_t>(notiz.groesse, groesse));
    if (nicht_null(p.daten, vielleicht_daten(p.daten, fehlend))) {
      heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "Änderung, die die Notiz nicht kennt");
      return;
    }
    auto neu = notiz;
    if (!fehlend.empty()) {
      // The companion fills these ranges from the share's copy before it sends the file.
      if (ersatzzeichen(pfad_text(p.relativ))) {
        heraus_retten(p.daten, p.notiz, gerettet_, p.relativ,
                      "Name mit Ersatzzeichen, auf der Freigabe nicht eindeutig");
        return;
      }
      const auto stand = fragen(p.relativ);
      if (stand.art == api::DateiStand::Art::unklar) {
        heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "Freigabe nicht befragbar: " + stand.grund);
        return;
      }
      const auto erwartet = fingerprint_groesse(notiz.fingerprint);
      if (notiz.fingerprint.empty() && stand.art == api::DateiStand::Art::fehlt) {
        // Never on the share: nothing to fetch, the ranges are the zeros the note vouches for.
        neu.bereiche.insert(neu.bereiche.end(), fehlend.begin(), fehlend.end());
      } else if (!erwartet || stand.art != api::DateiStand::Art::vorhanden || stand.ordner ||
                 stand.groesse != *erwartet || fehlend.back().pos + fehlend.back().groesse > stand.groesse) {
        heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "weicht von der Datei auf der Freigabe ab");
        return;
      }
    }
    if (groesse > notiz.groesse) {
      // Past the note's size every byte is the user's: written, or the zeros of an extension.
      neu.bereiche.push_back({notiz.groesse, groesse - notiz.groesse});
      neu.groesse = groesse;
    }
    neu.bereiche = vereinigen(std::move(neu.bereiche));
    if (neu == notiz) return;
    if (atomar_schreiben(p.notiz, notiz_text(neu)))
      log_->warn("[laufwerk] Cache: Notiz von {} ergänzt, die ungesendeten Änderungen bleiben erhalten",
                 name_fuer_log(p.relativ));
    else
      heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "Notiz nicht schreibbar");
  }

  void beschaedigt(const Posten& p) {
    const auto groesse = p.info.groesse;
    // Asked under a name the share does not use, a 404 would send a stale copy over its file.
    if (ersatzzeichen(pfad_text(p.relativ))) {
      heraus_retten(p.daten, p.notiz, gerettet_, p.relativ,
                    "Name mit Ersatzzeichen, auf der Freigabe nicht eindeutig");
      return;
    }
    const auto stand = fragen(p.relativ);
    const auto zeit = aenderungszeit(p.daten);
    if (stand.art == api::DateiStand::Art::fehlt) {
      const auto b = belegt(p.daten);
      if (!zeit || !b || !enthalten(*b, {{0, groesse}})) {
        heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "nicht auf der Freigabe, Datei mit Lücken");
        return;
      }
      Notiz neu;
      neu.mod_time = neu.a_time = rfc3339(*zeit);
      neu.groesse = groesse;
      if (groesse > 0) neu.bereiche = {{0, groesse}};
      neu.dirty = true;
      if (atomar_schreiben(p.notiz, notiz_text(neu)))
        log_->warn("[laufwerk] Cache: {} war noch nicht gesendet, Notiz wiederhergestellt, wird hochgeladen",
                   name_fuer_log(p.relativ));
      else
        heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "Notiz nicht schreibbar");
      return;
    }
    if (stand.art == api::DateiStand::Art::unklar) {
      heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "Freigabe nicht befragbar: " + stand.grund);
      return;
    }
    const bool gleich = !stand.ordner && stand.groesse == groesse && stand.geaendert && zeit &&
                        std::abs(*stand.geaendert - sekunden(*zeit)) <= kZeitToleranz;
    if (!gleich)
      heraus_retten(p.daten, p.notiz, gerettet_, p.relativ, "weicht von der Datei auf der Freigabe ab");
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

  const std::string& host_;
  const api::Anmeldung& anmeldung_;
  fs::path cache_;
  fs::path gerettet_;
  std::chrono::steady_clock::time_point frist_;
  bool freigabe_fort_ = false;
  std::optional<bool> loecher_;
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
