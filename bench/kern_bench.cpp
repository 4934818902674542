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

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "basis/gcrypt.h"
#include "bau_einstellungen.h"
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
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &laenge);
  close(s);
  for (const auto& arg : laufwerk::rclone_argumente(pfade, punkt, ntohs(a.sin_port)))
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
  std::fprintf(stderr,
               "Aufruf: nimbo-bench-kern anmelden LOGIN PASSWORT BUCHSTABE | rclone PUNKT ORDNER | "
               "zustand N | tray N\n");
  return 2;
}
