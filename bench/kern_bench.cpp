// The bench's way into the core: the real code, run the way the program runs it.
//
//   nimbo-bench-kern anmelden LOGIN PASSWORT BUCHSTABE
//       signs in at the built-in device service, stores the login in the credential store and writes
//       the settings file with BUCHSTABE, as a finished sign-in and letter choice leave them
//   nimbo-bench-kern rclone EINHAENGEPUNKT ORDNER
//       prints the companion's arguments (one per line), an empty line, then its added variables
//       (NAME=VALUE), for the stored login, with cache, log and config in ORDNER
//   nimbo-bench-kern zustand N
//       builds the state object N times with its real probes; prints "median <µs> p99 <µs>"
//   nimbo-bench-kern tray N
//       N tray refreshes on the real shell's tray icon (picture decoded and drawn, tooltip, status
//       entry), each carried out on the main thread; prints "median <µs> p99 <µs>"
//   nimbo-bench-kern cache N WIEDERHOLUNGEN ORDNER
//       lays out a sound cache of N files in ORDNER/cache as the companion leaves it (nested folders,
//       clean notes and some dirty ones that cover their data), runs the check before a start on it
//       WIEDERHOLUNGEN times with the share on a closed loopback port; prints "median <µs> p99 <µs>".
//       Fails when a run logged a line or changed a note (a sound cache asks the share nothing), or when
//       the check, given one emptied note afterwards, does not rescue that file (it did not see the cache)

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "basis/gcrypt.h"
#include "basis/protokoll.h"
#include "bau_einstellungen.h"
#include "laufwerk/intern.h"
#include "lib/app_context.h"
#include "lib/kern.h"
#include "shell/eingebettete_seite.h"
#include "system/system.h"
#include "zustand/einstellungen.h"

namespace {

using Uhr = std::chrono::steady_clock;

void ausgabe_zeiten(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto rang = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * double(us.size())))]; };
  std::printf("median %.1f p99 %.1f\n", rang(0.5), rang(0.99));
}

std::filesystem::path xdg(const char* variable, const char* standard) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  return std::filesystem::path(std::getenv("HOME")) / standard;
}

// A loopback port that was free a moment ago: nothing listens on it until someone takes it.
std::uint16_t freier_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &laenge);
  close(s);
  return ntohs(a.sin_port);
}

int anmelden(const std::string& login, const std::string& passwort, char buchstabe) {
  auto r = api::api_anmelden(login, passwort, std::nullopt);
  if (!r) {
    std::fprintf(stderr, "anmelden: %s\n", r.error().c_str());
    return 1;
  }
  auto* fertig = std::get_if<api::Angemeldet>(&*r);
  if (!fertig) {
    std::fprintf(stderr, "anmelden: Firmenauswahl verlangt\n");
    return 1;
  }
  if (auto s = api::anmeldung_speichern(fertig->anmeldung); !s) {
    std::fprintf(stderr, "anmelden: %s\n", s.error().c_str());
    return 1;
  }
  nimbo::einstellungen_speichern(xdg("XDG_CONFIG_HOME", ".config") / "de.nbm.drive" / "einstellungen.json",
                                 buchstabe);
  return 0;
}

int rclone(const std::string& punkt, const std::filesystem::path& ordner) {
  auto anmeldung = api::anmeldung_laden();
  if (!anmeldung) {
    std::fprintf(stderr, "rclone: keine Anmeldung gespeichert\n");
    return 1;
  }
  laufwerk::Pfade pfade{"rclone", ordner / "cache", ordner / "rclone.log", ordner / "rclone.conf"};
  // The program's own rule picks a free port; the plain mount takes any free one as well.
  for (const auto& arg : laufwerk::rclone_argumente(pfade, punkt, freier_port()))
    std::printf("%s\n", arg.c_str());
  std::printf("\n");
  for (const auto& [name, wert] :
       laufwerk::rclone_umgebung(bau::webdav_host, *anmeldung, laufwerk::zufalls_passwort()))
    std::printf("%s=%s\n", name.c_str(), wert.c_str());
  return 0;
}

nimbo::ZustandHandle zustand_mit_anmeldung() {
  nimbo::Zustand z;
  z.phase = "verbunden";
  z.buchstabe = nimbo::system::standard_buchstabe();
  z.anmeldung = api::anmeldung_laden();
  z.soll_verbunden = z.anmeldung.has_value();
  return std::make_shared<nimbo::GeteilterZustand>(std::move(z));
}

int zustand(int n) {
  auto z = zustand_mit_anmeldung();
  std::vector<double> us;
  std::size_t laenge = 0;
  for (int i = 0; i < n; ++i) {
    auto t = Uhr::now();
    auto j = nimbo::zustand_json(z);
    us.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t).count());
    laenge += j.dump().size();
  }
  if (laenge == 0) return 1;
  ausgabe_zeiten(std::move(us));
  return 0;
}

int tray(int n) {
  static int runden = n;
  shell::Builder b;
  b.setup([](shell::App& app) -> tl::expected<void, std::string> {
    shell::TrayVorlage v;
    v.id = nimbo::tray_id;
    v.bild = nimbo::tray_symbol("getrennt", 0);
    v.tooltip = "Nimbo Drive – getrennt";
    v.menu = nimbo::tray_menue_eintraege();
    auto t = app.tray_anlegen(std::move(v));
    if (!t) return tl::unexpected(t.error());
    auto status = (*t)->eintrag("status");
    // Alternate two states so that every refresh draws a new picture, as a real change does.
    std::vector<double> us;
    for (int i = 0; i < runden; ++i) {
      laufwerk::Anzeige a;
      a.phase = i % 2 ? "verbunden" : "verbinde";
      a.uploads = std::uint64_t(i % 3);
      a.buchstabe = 'Q';
      auto start = Uhr::now();
      // On the main thread the shell carries each call out at once.
      auto text = nimbo::statustext(a);
      (*t)->bild_setzen(nimbo::tray_symbol(a.phase, a.uploads));
      (*t)->tooltip_setzen("Nimbo Drive – " + text);
      status->text_setzen(text);
      us.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - start).count());
    }
    ausgabe_zeiten(std::move(us));
    app.beenden(0);
    return {};
  });
  auto k = nimbo::app_context(shell::eingebettete_assets());
  if (!k) return 1;
  // The shell ends the process itself once the loop is left; it returns only when building failed.
  auto r = b.laufen(std::move(*k));
  std::fprintf(stderr, "tray: %s\n", r ? "Schale endete" : r.error().c_str());
  return 1;
}

// Every log line of the program's targets while it lives.
class Mitschnitt {
 public:
  Mitschnitt() : senke_(std::make_shared<Senke>()) { protokoll::ausgaben()->add_sink(senke_); }
  ~Mitschnitt() { protokoll::ausgaben()->remove_sink(senke_); }
  Mitschnitt(const Mitschnitt&) = delete;
  Mitschnitt& operator=(const Mitschnitt&) = delete;
  std::vector<std::string> zeilen() const {
    std::lock_guard halten(senke_->sperre_zeilen);
    return senke_->zeilen;
  }

 private:
  struct Senke : spdlog::sinks::base_sink<std::mutex> {
    std::mutex sperre_zeilen;
    std::vector<std::string> zeilen;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard halten(sperre_zeilen);
      zeilen.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<Senke> senke_;
};

std::optional<std::string> datei_lesen(const std::filesystem::path& datei) {
  std::ifstream ein(datei, std::ios::binary);
  if (!ein) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
}

bool datei_schreiben(const std::filesystem::path& datei, const std::string& inhalt) {
  std::error_code f;
  std::filesystem::create_directories(datei.parent_path(), f);
  std::ofstream aus(datei, std::ios::binary | std::ios::trunc);
  aus.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
  aus.close();
  return bool(aus);
}

// One cached file: its data below vfs/, its note below vfsMeta/, with the same path.
struct CacheDatei {
  std::filesystem::path daten, notiz;
  std::string notiz_text;
};

// N files of 1 to 8 KiB in 10 x 10 nested folders (names with spaces and umlauts, as users give them),
// written in full and noted as such; every tenth is dirty, as a file saved but not yet sent: its note
// covers its data, so that the check has nothing to add.
std::optional<std::vector<CacheDatei>> cache_anlegen(const std::filesystem::path& cache, int n) {
  // The companion appends a hash of the remote's settings to its name.
  const std::filesystem::path remote = "nimbodrive{Xk3-_}";
  std::vector<CacheDatei> dateien;
  std::string inhalt;
  for (int i = 0; i < n; ++i) {
    const auto relativ = std::filesystem::path(fmt::format("Projekte {:02}", i % 10)) /
                         fmt::format("Übersicht {}", (i / 10) % 10) / fmt::format("Datei {:05}.dat", i);
    const auto groesse = 1024 + (std::uint64_t(i) * 2654435761u) % (7 * 1024);
    inhalt.assign(groesse, char('a' + i % 26));
    laufwerk::Notiz notiz;
    notiz.mod_time = "2026-01-05T10:00:00.123456789Z";
    notiz.a_time = "2026-01-05T10:30:00.987654321Z";
    notiz.groesse = groesse;
    notiz.bereiche = {{0, groesse}};
    notiz.dirty = i % 10 == 9;
    // A dirty file is a new one, never on the share yet; a clean one has the share's fingerprint (its size).
    notiz.fingerprint = notiz.dirty ? "" : std::to_string(groesse);
    CacheDatei d{cache / "vfs" / remote / relativ, cache / "vfsMeta" / remote / relativ,
                 laufwerk::notiz_text(notiz)};
    if (!datei_schreiben(d.daten, inhalt) || !datei_schreiben(d.notiz, d.notiz_text)) return std::nullopt;
    dateien.push_back(std::move(d));
  }
  return dateien;
}

int cache(int n, int wiederholungen, const std::filesystem::path& ordner) {
  const auto cache_ordner = ordner / "cache";
  const auto gerettet = ordner / "gerettet";
  // Nothing of a real cache is ever touched: the folder must be a fresh one.
  std::error_code f;
  if (std::filesystem::exists(cache_ordner, f) || std::filesystem::exists(gerettet, f)) {
    std::fprintf(stderr, "cache: %s oder %s gibt es schon\n", cache_ordner.c_str(), gerettet.c_str());
    return 1;
  }
  const auto dateien = cache_anlegen(cache_ordner, n);
  if (!dateien) {
    std::fprintf(stderr, "cache: Cache in %s nicht anlegbar\n", cache_ordner.c_str());
    return 1;
  }
  const laufwerk::Pfade pfade{"rclone", cache_ordner, ordner / "rclone.log", ordner / "rclone.conf"};
  const api::Anmeldung anmeldung{"bench", "token", "Bench Nutzer", "Benchfirma GmbH", "bench-pc"};
  const auto host = fmt::format("127.0.0.1:{}", freier_port());
  Mitschnitt log;
  std::vector<double> us;
  // What a start does before the child: the account's folders put in order, then the check. The first
  // start of the account records its folder; the runs measure the starts after it.
  const std::string remote = "nimbodrive{Xk3-_}";
  const laufwerk::Konto konto{host, anmeldung.benutzer};
  laufwerk::cache_ordnen(pfade, remote, konto);
  for (int i = 0; i < wiederholungen; ++i) {
    const auto t = Uhr::now();
    laufwerk::cache_ordnen(pfade, remote, konto);
    laufwerk::cache_pruefen(host, pfade, anmeldung, remote);
    us.push_back(std::chrono::duration<double, std::micro>(Uhr::now() - t).count());
  }
  if (const auto z = log.zeilen(); !z.empty()) {
    std::fprintf(stderr, "cache: ein gesunder Cache gab %zu Logzeilen, die erste: %s\n", z.size(),
                 z[0].c_str());
    return 1;
  }
  for (const auto& d : *dateien) {
    if (datei_lesen(d.notiz) != d.notiz_text) {
      std::fprintf(stderr, "cache: Notiz %s wurde geändert\n", d.notiz.c_str());
      return 1;
    }
  }
  // The counter-check: an emptied note of a file the share cannot be asked about is rescued. Without this
  // line the runs above walked past the cache and measured nothing.
  const auto& letzte = dateien->back();
  if (!datei_schreiben(letzte.notiz, "")) return 1;
  const auto t = Uhr::now();
  laufwerk::cache_pruefen(host, pfade, anmeldung, remote);
  const auto ms = std::chrono::duration<double, std::milli>(Uhr::now() - t).count();
  const auto z = log.zeilen();
  if (z.size() != 1 || z[0].find("gerettet nach") == std::string::npos) {
    std::fprintf(stderr, "cache: eine geleerte Notiz wurde nicht gerettet (%zu Logzeilen%s%s)\n", z.size(),
                 z.empty() ? "" : ", die erste: ", z.empty() ? "" : z[0].c_str());
    return 1;
  }
  std::fprintf(stderr, "cache: Gegenprobe mit einer geleerten Notiz %.1f ms: %s\n", ms, z[0].c_str());
  ausgabe_zeiten(std::move(us));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As at the program's start: libgcrypt is started once, before anything uses it.
  if (auto r = basis::gcrypt_starten(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "anmelden" && a[3].size() == 1) return anmelden(a[1], a[2], a[3][0]);
  if (a.size() == 3 && a[0] == "rclone") return rclone(a[1], a[2]);
  if (a.size() == 2 && a[0] == "zustand") return zustand(std::max(1, std::atoi(a[1].c_str())));
  if (a.size() == 2 && a[0] == "tray") return tray(std::max(1, std::atoi(a[1].c_str())));
  if (a.size() == 4 && a[0] == "cache")
    return cache(std::max(1, std::atoi(a[1].c_str())), std::max(1, std::atoi(a[2].c_str())), a[3]);
  std::fprintf(stderr,
               "Aufruf: nimbo-bench-kern anmelden LOGIN PASSWORT BUCHSTABE | rclone PUNKT ORDNER | "
               "zustand N | tray N | cache N WIEDERHOLUNGEN ORDNER\n");
  return 2;
}
