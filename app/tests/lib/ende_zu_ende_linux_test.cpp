// The real Linux program end to end under Xvfb (scripts/testumgebung), driven from outside as a user
// drives it: keys and clicks in its window through WebKit's WebDriver, the tray menu through the session
// bus as a tray host reads and clicks it. Its peers are real: the device-service stand-in of tools/ and
// `rclone serve webdav` as the share, once Apache httpd with mod_dav instead (all HTTPS with the test
// CA), the real `rclone mount` through FUSE.
//
// The program talks to the peers its build names (127.0.0.1 and fixed ports). The test runs in a network
// namespace of its own, whose loopback only it uses: those ports are free there whatever else runs on the
// machine, and the program needs no way to be pointed elsewhere. Needs root, /dev/fuse and fusermount3.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "basis/base64.h"
#include "bau_einstellungen.h"
#include "netz/netz.h"
#include "support/einhaengen_linux.h"
#include "support/freigabe_linux.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/prozess.h"
#include "support/tray_linux.h"
#include "support/webdriver_linux.h"
#include "system/system.h"
#include "zustand/einstellungen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLogin = "mehrere@nbm.example";
constexpr const char* kPasswort = "Kenn-Wort-9d41e7";
constexpr const char* kToken = "dav-token-5be2c08a71f3";

// A network namespace with its own loopback for this process (the thread that forks every child).
tl::expected<void, std::string> eigenes_netz() {
  if (unshare(CLONE_NEWNET) != 0) return tl::unexpected(std::string("unshare: ") + std::strerror(errno));
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return tl::unexpected(std::string("socket: ") + std::strerror(errno));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  if (!ok) return tl::unexpected(std::string("lo: ") + std::strerror(errno));
  return {};
}

// The port of a "host:port" or "https://host:port" the build names.
int port_von(std::string adresse) { return std::stoi(adresse.substr(adresse.rfind(':') + 1)); }

// The file's content; "" while there is none (a process's files go with it at any time).
std::string inhalt(const fs::path& datei) { return testhilfe::lesen_was_geht(datei); }

bool lebt(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // A zombie has ended: only its parent has not reaped it yet.
  const auto stat = inhalt("/proc/" + std::to_string(pid) + "/stat");
  const auto ende = stat.rfind(") ");
  return ende == std::string::npos || stat.substr(ende + 2, 1) != "Z";
}

std::string variable_von(pid_t pid, const std::string& name) {
  const auto text = inhalt("/proc/" + std::to_string(pid) + "/environ");
  std::size_t anfang = 0;
  while (anfang < text.size()) {
    auto ende = text.find('\0', anfang);
    if (ende == std::string::npos) ende = text.size();
    if (text.compare(anfang, name.size() + 1, name + "=") == 0)
      return text.substr(anfang + name.size() + 1, ende - anfang - name.size() - 1);
    anfang = ende + 1;
  }
  return {};
}

// Processes of the build's companion whose command line names the folder (the test's own ones).
std::vector<pid_t> begleiter_in(const fs::path& ordner) {
  std::vector<pid_t> pids;
  const auto rclone = fs::weakly_canonical(testhilfe::bauordner("app/rclone"));
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code f;
    if (fs::read_symlink(e.path() / "exe", f) != rclone || f) continue;
    if (inhalt(e.path() / "cmdline").find(ordner.string()) == std::string::npos) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

std::size_t anzahl(const std::string& text, const std::string& teil) {
  std::size_t n = 0;
  for (auto pos = text.find(teil); pos != std::string::npos; pos = text.find(teil, pos + teil.size())) ++n;
  return n;
}

// The processes below the program (WebKit starts its web processes there, inside its sandbox too)
// whose name is `name`.
std::vector<pid_t> nachkommen(pid_t programm, const std::string& name) {
  std::map<pid_t, std::vector<pid_t>> kinder;
  std::map<pid_t, std::string> namen;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto nr = e.path().filename().string();
    if (nr.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = inhalt(e.path() / "stat");
    const auto auf = stat.find('('), zu = stat.rfind(") ");
    if (auf == std::string::npos || zu == std::string::npos) continue;
    std::istringstream rest(stat.substr(zu + 2));
    std::string zustand;
    pid_t eltern = 0;
    rest >> zustand >> eltern;
    if (zustand == "Z") continue;
    kinder[eltern].push_back(std::stoi(nr));
    namen[std::stoi(nr)] = stat.substr(auf + 1, zu - auf - 1);
  }
  std::vector<pid_t> gefunden, offen{programm};
  while (!offen.empty()) {
    const auto p = offen.back();
    offen.pop_back();
    for (auto k : kinder[p]) {
      offen.push_back(k);
      if (namen[k] == name) gefunden.push_back(k);
    }
  }
  return gefunden;
}

// The names of a process's threads.
std::vector<std::string> faeden(pid_t pid) {
  std::vector<std::string> namen;
  // The process may end while its threads are listed.
  std::error_code f;
  for (fs::directory_iterator e("/proc/" + std::to_string(pid) + "/task", f), ende; !f && e != ende;
       e.increment(f)) {
    auto name = inhalt(e->path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    namen.push_back(name);
  }
  return namen;
}

bool eingehaengt(const fs::path& punkt) {
  return testhilfe::datei_lesen("/proc/self/mountinfo").find(" " + punkt.string() + " ") != std::string::npos;
}

// Two pictures of the window show the same: the same size, and at most a few pixels (a caret, a
// focus ring) clearly different.
bool gleiches_bild(const std::string& a, const std::string& b) {
  const auto x = testhilfe::png_lesen(a), y = testhilfe::png_lesen(b);
  if (!x || !y || x->breite != y->breite || x->hoehe != y->hoehe) return false;
  std::size_t anders = 0;
  for (std::size_t i = 0; i < x->rgb.size(); i += 3) {
    int d = 0;
    for (std::size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(int(x->rgb[i + k]) - int(y->rgb[i + k])));
    if (d > 24) ++anders;
  }
  return anders * 200 < x->rgb.size() / 3;
}

class EndeZuEnde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testhilfe::einhaengen_moeglich()) return;
    netz = eigenes_netz();
  }

  void SetUp() override {
    testhilfe::einhaengen_verlangen();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(netz) << "kein eigener Netz-Namensraum: " << netz.error();
    for (const char* o : {"heim", "laufzeit", "freigabe/tekta/Projekte"}) fs::create_directories(tmp / o);
    fs::permissions(tmp / "laufzeit", fs::perms::owner_all);
    testhilfe::datei_schreiben(tmp / "freigabe/tekta/Projekte/Angebot.txt", "Angebot für die Firma Muster");

    // The account of two companies; its fixed token is the share's password for its user.
    testhilfe::datei_schreiben(tmp / "konten.json",
                               std::string(R"({"konten": [{"login": ")") + kLogin + R"(", "passwort": ")" +
                                   kPasswort +
                                   R"(", "benutzer": "mehrere", "name": "Mehrere Firmen", )"
                                   R"("token": ")" +
                                   kToken +
                                   R"(", "firmen": [{"pid": 11, "firma": "Alpha AG"}, )"
                                   R"({"pid": "12", "firma": "Beta KG"}]}]})");
    const auto& ca = testhilfe::test_ca();
    dienst.emplace(
        std::vector<std::string>{testhilfe::bauordner("tools/geraetedienst/geraetedienst").string(),
                                 "--konten", (tmp / "konten.json").string(), "--port",
                                 std::to_string(port_von(bau::api_basis)), "--zertifikat",
                                 ca.zertifikat.string(), "--schluessel", ca.schluessel.string()},
        std::map<std::string, std::string>{}, (tmp / "dienst.log").string());
    freigabe = share(testhilfe::Freigabeserver::rclone);
    ASSERT_TRUE(testhilfe::warte_bis([] { return testhilfe::port_offen(port_von(bau::api_basis)); }, 60s));

    // The driver starts the program through a small script that keeps its exit code.
    testhilfe::datei_schreiben(tmp / "programm.sh",
                               "#!/bin/sh\n\"" + testhilfe::bauordner("app/Nimbo-Drive").string() +
                                   "\" \"$@\" &\necho $! > \"" + (tmp / "programm.pid").string() +
                                   "\"\nwait $!\necho $? > \"" + (tmp / "programm.code").string() + "\"\n");
    fs::permissions(tmp / "programm.sh", fs::perms::owner_all);
  }

  void TearDown() override {
    wd.reset();
    // A program that did not end by itself is ended here, and a mount it left behind removed.
    if (const auto pid = programm_pid(); lebt(pid)) {
      kill(pid, SIGKILL);
      testhilfe::warte_bis([&] { return !lebt(pid); }, 10s);
    }
    for (auto pid : begleiter_in(tmp.pfad())) kill(pid, SIGKILL);
    if (fs::exists(laufwerke)) {
      for (const auto& e : fs::directory_iterator(laufwerke)) {
        if (eingehaengt(e.path())) {
          testhilfe::Hintergrund({"fusermount3", "-uz", e.path().string()}).ende_abwarten(30s);
        }
      }
    }
  }

  // The share on the build's fixed port, serving tmp/freigabe to the account's user with its token.
  std::unique_ptr<testhilfe::Freigabe> share(testhilfe::Freigabeserver server) {
    return std::make_unique<testhilfe::Freigabe>(testhilfe::FreigabeEinstellung{
        server, tmp / "freigabe", port_von(bau::webdav_host), "mehrere", kToken});
  }

  std::map<std::string, std::string> umgebung(bool langsam) const {
    const auto& ca = testhilfe::test_ca();
    return {{"HOME", (tmp / "heim").string()},
            {"XDG_RUNTIME_DIR", (tmp / "laufzeit").string()},
            {"XDG_DATA_HOME", (tmp / "heim/daten").string()},
            {"XDG_CONFIG_HOME", (tmp / "heim/konfig").string()},
            {"CURL_CA_BUNDLE", ca.ca.string()},
            {"RCLONE_CA_CERT", ca.ca.string()},
            // The companion's uploads go slowly when asked (rclone reads its own settings from the
            // environment), so that one is still running when the user quits.
            {"RCLONE_BWLIMIT", langsam ? "256k" : "off"},
            {"NO_AT_BRIDGE", "1"}};
  }

  // The program started by the driver, with its exit code kept.
  void starten(bool langsam) {
    wd.reset();
    fs::remove(tmp / "programm.pid");
    fs::remove(tmp / "programm.code");
    auto gestartet =
        testhilfe::WebDriver::starten(tmp / "programm.sh", {}, umgebung(langsam), tmp / "programm.log");
    ASSERT_TRUE(gestartet) << gestartet.error() << testhilfe::datei_lesen(tmp / "programm.log");
    wd = std::move(*gestartet);
  }

  // Waits for the program's end; its exit code, -1 when it did not end.
  int ende_abwarten() {
    if (!testhilfe::warte_bis([&] { return inhalt(tmp / "programm.code").find('\n') != std::string::npos; },
                              60s))
      return -1;
    return std::stoi(inhalt(tmp / "programm.code"));
  }

  pid_t programm_pid() const {
    const auto text = inhalt(tmp / "programm.pid");
    return text.empty() ? 0 : std::stoi(text);
  }

  // A picture of the window under the build folder, kept for people to look at.
  void bild(const std::string& name) {
    auto png = wd->bildschirmfoto();
    ASSERT_TRUE(png) << png.error();
    fs::create_directories(testhilfe::bauordner("ende-zu-ende-bilder"));
    testhilfe::datei_schreiben(testhilfe::bauordner("ende-zu-ende-bilder/" + name + ".png"), *png);
  }

  // The window's picture as the X server has it (PNG bytes; "" without a shown window): taken from
  // outside, as the page's own automation session may be gone with its web process.
  std::string fensterbild() {
    testhilfe::Hintergrund suche({"xdotool", "search", "--onlyvisible", "--pid",
                                  std::to_string(programm_pid()), "--name", "^Nimbo Drive$"},
                                 {}, (tmp / "fenster.id").string());
    if (suche.ende_abwarten(30s) != 0) return {};
    std::istringstream ids(inhalt(tmp / "fenster.id"));
    std::string id;
    if (!(ids >> id)) return {};
    fs::remove(tmp / "fenster.png");
    if (testhilfe::Hintergrund({"import", "-window", id, (tmp / "fenster.png").string()})
            .ende_abwarten(30s) != 0)
      return {};
    return inhalt(tmp / "fenster.png");
  }

  // From the sign-in form to the setup screen: the demo account, then the second of its companies.
  void anmelden_bis_zur_einrichtung() {
    ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#s-anmeldung"); }, 60s));
    ASSERT_TRUE(wd->tippen("#login", kLogin));
    ASSERT_TRUE(wd->tippen("#passwort", kPasswort));
    ASSERT_TRUE(wd->klicken("#b-anmelden"));
    ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#firmen"); }, 60s))
        << text("#anmeldung-fehler");
    ASSERT_TRUE(wd->klicken("#firmen-liste label:nth-child(2) input"));
    ASSERT_TRUE(wd->klicken("#b-anmelden"));
    ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#s-einrichtung"); }, 60s))
        << text("#anmeldung-fehler");
  }

  // The letter from the setup screen's list. Each state that arrives fills the list anew, so a click can
  // meet an option that has just been replaced; a user clicks again.
  void buchstabe_waehlen(char buchstabe) {
    const std::string wert(1, buchstabe), option = "#buchstabe-neu option[value='" + wert + "']";
    std::string fehler;
    ASSERT_TRUE(testhilfe::warte_bis(
        [&] {
          if (auto r = wd->klicken(option); !r) {
            fehler = r.error();
            return false;
          }
          auto gewaehlt = wd->skript("return document.getElementById('buchstabe-neu').value;");
          return gewaehlt && *gewaehlt == wert;
        },
        10s))
        << fehler;
  }

  std::string text(const std::string& css) {
    auto t = wd->text(css);
    return t ? *t : "(" + t.error() + ")";
  }

  // The mounted companion's remote control: on 127.0.0.1 only, and only with its own password; and no
  // secret on the companion's command line, which every user of the machine can read.
  void fernsteuerung_pruefen() {
    ASSERT_TRUE(testhilfe::warte_bis([&] { return eingehaengt(laufwerke / "Q:"); }, 60s));
    const auto begleiter = begleiter_in(tmp.pfad());
    ASSERT_EQ(begleiter.size(), 1u);
    const auto befehlszeile = inhalt("/proc/" + std::to_string(begleiter[0]) + "/cmdline");
    const auto passwort = variable_von(begleiter[0], "RCLONE_RC_PASS");
    ASSERT_FALSE(passwort.empty());
    for (const auto& geheim :
         {std::string(kToken), passwort, variable_von(begleiter[0], "RCLONE_CONFIG_NIMBODRIVE_PASS")})
      EXPECT_EQ(befehlszeile.find(geheim), std::string::npos);

    const std::string adresse_vorne = std::string("--rc-addr") + '\0' + "127.0.0.1:";
    const auto pos = befehlszeile.find(adresse_vorne);
    ASSERT_NE(pos, std::string::npos);
    const int port = std::stoi(befehlszeile.substr(pos + adresse_vorne.size()));
    // Listening sockets (state 0A) on that port: the loopback address only, never any address.
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    std::vector<std::string> lauscher;
    for (const char* tabelle : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::istringstream zeilen(inhalt(tabelle));
      std::string zeile;
      while (std::getline(zeilen, zeile)) {
        std::istringstream felder(zeile);
        std::string nr, lokal, fern, zustand;
        felder >> nr >> lokal >> fern >> zustand;
        if (zustand == "0A" && (lokal + " ").find(hex) != std::string::npos) lauscher.push_back(lokal);
      }
    }
    EXPECT_EQ(lauscher, std::vector<std::string>{"0100007F" + std::string(hex).substr(0, 5)});

    struct Fall {
      const char* name;
      std::optional<std::string> kennwort;
      bool angenommen;
    } faelle[] = {{"no password", std::nullopt, false},
                  {"another password", passwort + "x", false},
                  {"its own password", passwort, true}};
    for (const auto& f : faelle) {
      ::netz::Anfrage a;
      a.methode = ::netz::Methode::post;
      a.url = "http://127.0.0.1:" + std::to_string(port) + "/rc/noop";
      a.koerper = "{}";
      a.kopfzeilen = {{"Content-Type", "application/json"}};
      if (f.kennwort)
        a.kopfzeilen.emplace_back("Authorization", "Basic " + basis::base64("nimbodrive:" + *f.kennwort));
      a.zeitlimit = 20s;
      auto antwort = ::netz::senden(a);
      ASSERT_TRUE(antwort) << f.name << ": " << antwort.error();
      EXPECT_EQ(antwort->status == 200, f.angenommen) << f.name << ": " << antwort->status;
    }
  }

  // Switches the device-service stand-in's answers: {"langsam": MS}, {"stumm": true} or {} (at once).
  void dienst_modus(const nlohmann::json& modus) {
    ::netz::Anfrage a;
    a.methode = ::netz::Methode::post;
    a.url = std::string(bau::api_basis) + "/admin/modus";
    a.koerper = modus.dump();
    a.kopfzeilen = {{"Content-Type", "application/json"}};
    a.zeitlimit = 20s;
    auto antwort = ::netz::senden(a);
    ASSERT_TRUE(antwort) << antwort.error();
    ASSERT_EQ(antwort->status, 200) << antwort->koerper;
  }

  struct Beobachtung {
    std::chrono::milliseconds dauer{0};     // from the user's action until the call had settled
    std::chrono::milliseconds blockade{0};  // the longest time without any answer of the main loop
    std::string fehler;                     // a probe that failed, or the call that never settled
  };

  // Does the user's action, then asks the program again and again until `erledigt` holds: the tray item's
  // title over the session bus and a synchronous page call (the page's bridge, the dispatcher and back),
  // both answered by the program's main loop, like every step of the driver in the window.
  Beobachtung beobachten(testhilfe::TrayMenue& tray,
                         const std::function<tl::expected<void, std::string>()>& ausloesen,
                         const std::function<bool()>& erledigt, std::chrono::seconds grenze) {
    using Uhr = std::chrono::steady_clock;
    Beobachtung b;
    const auto anfang = Uhr::now();
    auto zuletzt = anfang;
    const auto geantwortet = [&] {
      const auto jetzt = Uhr::now();
      b.blockade =
          std::max(b.blockade, std::chrono::duration_cast<std::chrono::milliseconds>(jetzt - zuletzt));
      zuletzt = jetzt;
    };
    if (auto r = ausloesen(); !r) {
      b.fehler = r.error();
      return b;
    }
    geantwortet();
    for (;;) {
      if (auto t = tray.titel(); !t) b.fehler = "Tray: " + t.error();
      geantwortet();
      auto z = wd->skript_async(
          "const fertig = arguments[arguments.length - 1];"
          "window.__NIMBO__.aufruf('zustand', {}).then(z => fertig(typeof z === 'object'), f => "
          "fertig(String(f)));");
      if (!z || *z != true) b.fehler = "Aufruf zustand: " + (z ? z->dump() : z.error());
      geantwortet();
      const bool fertig = erledigt();
      geantwortet();
      b.dauer = std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - anfang);
      if (!b.fehler.empty()) return b;
      if (fertig) return b;
      if (b.dauer > grenze) {
        b.fehler = "nach " + std::to_string(b.dauer.count()) + " ms nicht erledigt";
        return b;
      }
      std::this_thread::sleep_for(100ms);  // the sampling interval
    }
  }

  static inline tl::expected<void, std::string> netz = tl::unexpected(std::string("nicht versucht"));
  testhilfe::TempOrdner tmp;
  const fs::path laufwerke = tmp / "heim/daten/de.nbm.drive/laufwerke";
  std::optional<testhilfe::Hintergrund> dienst;
  std::unique_ptr<testhilfe::Freigabe> freigabe;
  std::unique_ptr<testhilfe::WebDriver> wd;
};

TEST_F(EndeZuEnde, AnmeldenEinrichtenHochladenBeendenUndAbmeldenWieEinNutzer) {
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/true));

  // A first start: the sign-in form. Keys into its fields, a click on its button; the account belongs
  // to two companies, so the page asks which.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#s-anmeldung"); }, 60s));
  bild("1-anmeldung");
  ASSERT_TRUE(wd->tippen("#login", kLogin));
  ASSERT_TRUE(wd->tippen("#passwort", kPasswort));
  ASSERT_TRUE(wd->klicken("#b-anmelden"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#firmen"); }, 60s))
      << text("#anmeldung-fehler");
  EXPECT_EQ(text("#firmen-liste label:nth-child(1)"), "Alpha AG");
  EXPECT_EQ(text("#firmen-liste label:nth-child(2)"), "Beta KG");
  EXPECT_EQ(text("#b-anmelden"), "Weiter");
  bild("2-firmenwahl");
  ASSERT_TRUE(wd->klicken("#firmen-liste label:nth-child(2) input"));
  ASSERT_TRUE(wd->klicken("#b-anmelden"));

  // Signed in for the company chosen: the setup screen. The letter from the list, then connect.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#s-einrichtung"); }, 60s))
      << text("#anmeldung-fehler");
  EXPECT_EQ(text("#s-einrichtung .v-firma"), "Beta KG");
  EXPECT_EQ(text("#s-einrichtung .v-name"), "Mehrere Firmen");
  EXPECT_TRUE(api::anmeldung_laden());  // the login record in the session's credential store
  ASSERT_NO_FATAL_FAILURE(buchstabe_waehlen('Q'));
  bild("3-einrichtung");
  ASSERT_TRUE(wd->klicken("#b-einrichten"));

  // Connected: the page, the tray's status entry and its title say so, and Q: is mounted.
  const std::string verbunden = "Verbunden – Laufwerk Q:";
  ASSERT_TRUE(testhilfe::warte_bis([&] { return text("#status-titel") == verbunden; }, 120s))
      << text("#status-titel") << " " << text("#status-meldung") << " " << text("#einrichtung-fehler");
  bild("4-verbunden");
  testhilfe::TrayMenue tray("nimbodrive");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.finden(); }, 30s));
  EXPECT_EQ(tray.pid(), programm_pid());
  EXPECT_TRUE(testhilfe::warte_bis([&] { return tray.label_von(0) == verbunden; }, 30s)) << tray.label_von(0);
  EXPECT_EQ(tray.titel().value_or(""), "Nimbo Drive – " + verbunden);
  const fs::path q = laufwerke / "Q:";
  ASSERT_TRUE(eingehaengt(q));
  EXPECT_TRUE(fs::exists(tmp / "heim/konfig/autostart/nimbo-drive.desktop"));  // the box was left ticked

  // The companion, for the secrets it was given and for the check that none is left at the end.
  const auto begleiter = begleiter_in(tmp.pfad());
  ASSERT_EQ(begleiter.size(), 1u);
  std::vector<std::string> geheimnisse = {kPasswort, kToken};
  for (const char* v : {"RCLONE_RC_PASS", "RCLONE_CONFIG_NIMBODRIVE_PASS"}) {
    geheimnisse.push_back(variable_von(begleiter[0], v));
    ASSERT_FALSE(geheimnisse.back().empty()) << v;
  }

  // The share's files through the drive, and a file written through it on the share.
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return inhalt(q / "Projekte/Angebot.txt") == "Angebot für die Firma Muster"; }, 60s));
  testhilfe::datei_schreiben(q / "Notiz.txt", "Grüße vom Laufwerk Q:");
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return inhalt(tmp / "freigabe/tekta/Notiz.txt") == "Grüße vom Laufwerk Q:"; }, 120s));

  // A large file uploads slowly: the page and the tray show it.
  const std::string gross = testhilfe::zufallsdaten(16 << 20, 7);
  testhilfe::datei_schreiben(q / "Gross.bin", gross);
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#laedt"); }, 60s));
  EXPECT_EQ(text("#laedt-text"), "1 Datei wird hochgeladen");
  bild("5-laedt-hoch");
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return tray.label_von(0) == "Lädt hoch (1) – bitte nicht ausschalten"; }, 30s))
      << tray.label_von(0);

  // Signing out while it uploads, confirmed in the question: refused with the reason in the dialog; the
  // login stays stored, the drive mounted, and the service hears of no sign-out.
  ASSERT_TRUE(wd->klicken("#b-abmelden"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
  EXPECT_EQ(text("#dialog-ja"), "Abmelden");
  ASSERT_TRUE(wd->klicken("#dialog-ja"));
  const std::string bitte_warten = "Es werden noch Dateien hochgeladen. Bitte warten.";
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] { return wd->sichtbar("#dialog") && text("#dialog-text") == bitte_warten; }, 30s))
      << text("#dialog-text") << " / " << text("#status-titel");
  EXPECT_EQ(text("#dialog-ja"), "OK");
  bild("5b-abmelden-abgelehnt");
  ASSERT_TRUE(wd->klicken("#dialog-ja"));
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !wd->sichtbar("#dialog"); }, 10s));
  const auto noch_angemeldet = api::anmeldung_laden();
  ASSERT_TRUE(noch_angemeldet);
  EXPECT_EQ(noch_angemeldet->benutzer, "mehrere");
  EXPECT_TRUE(eingehaengt(q));
  EXPECT_TRUE(wd->sichtbar("#s-status"));
  EXPECT_TRUE(wd->sichtbar("#laedt"));
  EXPECT_EQ(inhalt(tmp / "dienst.log").find("abmelden"), std::string::npos) << inhalt(tmp / "dienst.log");
  EXPECT_EQ(inhalt(tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log").find("[anmeldung] abgemeldet"),
            std::string::npos);

  // "Beenden" in the tray while it uploads: the program asks first and runs on when the user cancels.
  ASSERT_TRUE(tray.klicken("Beenden"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
  EXPECT_EQ(text("#dialog-text"),
            "Es werden noch Dateien hochgeladen. Wenn Sie jetzt beenden, wird der Rest beim nächsten Start "
            "nachgeholt. Trotzdem beenden?");
  EXPECT_EQ(text("#dialog-ja"), "Beenden");
  bild("6-frage-beenden");
  ASSERT_TRUE(wd->klicken("#dialog-nein"));
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !wd->sichtbar("#dialog"); }, 10s));
  EXPECT_TRUE(lebt(programm_pid()));
  EXPECT_TRUE(eingehaengt(q));
  EXPECT_TRUE(wd->sichtbar("#laedt"));
  // The cache holds the new file: its size in the settings (whole MB under 1 GiB).
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return std::regex_match(text("#cache"), std::regex(R"(1[6-9] MB von 20 GB)")); }, 60s))
      << text("#cache");

  // Asked again and confirmed: the quit sequence stops the mount, no companion is left, exit code 0.
  ASSERT_TRUE(tray.klicken("Beenden"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
  ASSERT_TRUE(wd->klicken("#dialog-ja"));
  EXPECT_EQ(ende_abwarten(), 0);
  EXPECT_FALSE(eingehaengt(q));
  EXPECT_FALSE(lebt(begleiter[0]));
  EXPECT_TRUE(begleiter_in(tmp.pfad()).empty());
  const auto log = testhilfe::datei_lesen(tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log");
  EXPECT_NE(log.find("[laufwerk] rclone beendet"), std::string::npos) << log;
  EXPECT_EQ(log.find("[laufwerk] rclone hart beendet"), std::string::npos) << log;

  // Started again: with its login and letter it connects by itself, and the upload the quit cut short
  // reaches the share whole.
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/false));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return text("#status-titel") == verbunden; }, 120s))
      << text("#status-titel") << " " << text("#status-meldung");
  const auto auf_der_freigabe = tmp / "freigabe/tekta/Gross.bin";
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        std::error_code f;
        return fs::file_size(auf_der_freigabe, f) == gross.size() && inhalt(auf_der_freigabe) == gross;
      },
      180s))
      << inhalt(auf_der_freigabe).size() << " Bytes auf der Freigabe; rclone.log:\n"
      << inhalt(tmp / "heim/daten/de.nbm.drive/logs/rclone.log");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return begleiter_in(tmp.pfad()).size() == 1; }, 30s));
  geheimnisse.push_back(variable_von(begleiter_in(tmp.pfad())[0], "RCLONE_RC_PASS"));

  // Signed out from the window's footer, confirmed in its question: the drive goes, the service hears of
  // it, the login leaves the credential store, and the sign-in form is back.
  // Signing out waits for the uploads (the program refuses it before): once the page no longer shows one.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return !wd->sichtbar("#laedt"); }, 120s)) << text("#laedt-text");
  ASSERT_TRUE(wd->klicken("#b-abmelden"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
  EXPECT_EQ(text("#dialog-ja"), "Abmelden");
  bild("7-frage-abmelden");
  ASSERT_TRUE(wd->klicken("#dialog-ja"));
  const bool abgemeldet = testhilfe::warte_bis([&] { return wd->sichtbar("#s-anmeldung"); }, 60s);
  bild("8-abgemeldet");
  ASSERT_TRUE(abgemeldet) << text("#status-titel") << " / "
                          << (wd->sichtbar("#dialog") ? text("#dialog-text") : "") << "\n"
                          << inhalt(tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log")
                          << inhalt(tmp / "dienst.log");
  EXPECT_TRUE(testhilfe::warte_bis([&] { return !eingehaengt(q) && begleiter_in(tmp.pfad()).empty(); }, 60s));
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        return inhalt(tmp / "dienst.log").find("abmelden benutzer=mehrere -> 200") != std::string::npos;
      },
      30s))
      << inhalt(tmp / "dienst.log");
  EXPECT_FALSE(api::anmeldung_laden());

  // Quit from the tray with nothing to upload: no question, exit code 0.
  testhilfe::TrayMenue tray2("nimbodrive");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return tray2.finden() && tray2.pid() == programm_pid(); }, 30s));
  ASSERT_TRUE(tray2.klicken("Beenden"));
  EXPECT_EQ(ende_abwarten(), 0);
  EXPECT_TRUE(begleiter_in(tmp.pfad()).empty());

  // No secret in any file the program keeps: its log, its settings, everything under its folders.
  std::size_t dateien = 0;
  for (const auto& e : fs::recursive_directory_iterator(tmp / "heim")) {
    if (!e.is_regular_file()) continue;
    ++dateien;
    const auto text = testhilfe::datei_lesen(e.path());
    for (const auto& geheim : geheimnisse)
      EXPECT_EQ(text.find(geheim), std::string::npos) << e.path() << " enthält ein Geheimnis";
  }
  EXPECT_TRUE(fs::exists(tmp / "heim/konfig/de.nbm.drive/einstellungen.json"));
  EXPECT_TRUE(fs::exists(tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log"));
  EXPECT_GE(dateien, 3u);
}

// A file saved but not yet sent waits in the cache while no companion runs, its letter taken by another
// file system: no counter knows of it, only its note on disk. "Leeren" and "Dieses Gerät abmelden" are
// refused with their texts; a free letter is accepted, and there the file reaches the share.
TEST_F(EndeZuEnde, UngesendetOhneBegleiterSperrtLeerenUndAbmeldenAberNichtDenBuchstaben) {
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/true));
  ASSERT_NO_FATAL_FAILURE(anmelden_bis_zur_einrichtung());
  ASSERT_NO_FATAL_FAILURE(buchstabe_waehlen('Q'));
  ASSERT_TRUE(wd->klicken("#b-einrichten"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return text("#status-titel") == "Verbunden – Laufwerk Q:"; }, 120s))
      << text("#status-titel") << " " << text("#status-meldung");

  // Saved while uploads go slowly; ended by SIGTERM, as the desktop does at logout, before it was sent.
  const fs::path q = laufwerke / "Q:";
  const auto auf_der_freigabe = tmp / "freigabe/tekta/Ungesendet.bin";
  const std::string daten = testhilfe::zufallsdaten(8 << 20, 31);
  testhilfe::datei_schreiben(q / "Ungesendet.bin", daten);
  // Counted once its cache file is closed and noted.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#laedt"); }, 60s)) << text("#status-titel");
  ASSERT_EQ(kill(programm_pid(), SIGTERM), 0);
  EXPECT_EQ(ende_abwarten(), 0);
  ASSERT_TRUE(testhilfe::warte_bis([&] { return !eingehaengt(q) && begleiter_in(tmp.pfad()).empty(); }, 30s));
  ASSERT_NE(inhalt(auf_der_freigabe), daten);

  // Q: held by another file system: the next start runs no companion.
  testhilfe::FremdeEinbindung belegt(q);
  ASSERT_TRUE(belegt.ok);
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/false));
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] {
        return text("#status-meldung") ==
               "Laufwerk Q: ist schon belegt. Bitte einen anderen Buchstaben wählen.";
      },
      60s))
      << text("#status-titel") << " " << text("#status-meldung");
  EXPECT_TRUE(begleiter_in(tmp.pfad()).empty());
  EXPECT_FALSE(wd->sichtbar("#laedt"));  // the counter knows nothing without a companion
  bild("ungesendet-1-belegt");

  // "Leeren", confirmed in its question: refused below the settings.
  const std::string bitte_warten = "Es werden noch Dateien hochgeladen. Bitte warten.";
  const auto log = tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log";
  ASSERT_TRUE(wd->klicken("#b-cache"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
  EXPECT_EQ(text("#dialog-ja"), "Leeren");
  ASSERT_TRUE(wd->klicken("#dialog-ja"));
  EXPECT_TRUE(testhilfe::warte_bis([&] { return text("#einst-fehler") == bitte_warten; }, 30s))
      << text("#einst-fehler") << "\n"
      << inhalt(log);
  bild("ungesendet-2-leeren-abgelehnt");

  // "Dieses Gerät abmelden", confirmed: refused in the dialog; the login stays.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return !wd->sichtbar("#dialog"); }, 10s));
  ASSERT_TRUE(wd->klicken("#b-abmelden"));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
  EXPECT_EQ(text("#dialog-ja"), "Abmelden");
  ASSERT_TRUE(wd->klicken("#dialog-ja"));
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return wd->sichtbar("#dialog") && text("#dialog-text") == bitte_warten; }, 30s))
      << text("#dialog-text") << "\n"
      << inhalt(log);
  bild("ungesendet-3-abmelden-abgelehnt");
  if (wd->sichtbar("#dialog")) {
    ASSERT_TRUE(wd->klicken("#dialog-ja"));
  }
  ASSERT_TRUE(api::anmeldung_laden());
  EXPECT_EQ(inhalt(log).find("Zwischenspeicher geleert"), std::string::npos) << inhalt(log);
  EXPECT_EQ(inhalt(log).find("[anmeldung] abgemeldet"), std::string::npos) << inhalt(log);

  // A free letter in the settings: accepted, the drive mounts there and the file reaches the share.
  ASSERT_TRUE(wd->sichtbar("#s-status"));
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] {
        (void)wd->klicken("#buchstabe option[value='R']");
        return text("#status-titel") == "Verbunden – Laufwerk R:";
      },
      120s))
      << text("#status-titel") << " " << text("#status-meldung") << " " << text("#einst-fehler");
  EXPECT_EQ(text("#einst-fehler"), "");
  EXPECT_TRUE(testhilfe::warte_bis([&] { return inhalt(auf_der_freigabe) == daten; }, 120s))
      << inhalt(auf_der_freigabe).size() << " Bytes auf der Freigabe\n"
      << inhalt(log);
  bild("ungesendet-4-gesendet");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return !wd->sichtbar("#laedt"); }, 60s));
  ASSERT_EQ(kill(programm_pid(), SIGTERM), 0);
  EXPECT_EQ(ende_abwarten(), 0);
  api::anmeldung_loeschen();
}

// The user's road once more with Apache httpd and mod_dav as the share, which lists a folder differently
// from rclone: signed in and connected, a file written through the drive lands in Apache's folder byte
// for byte, and the hint of an empty share shows only while the share holds no folder.
TEST_F(EndeZuEnde, MitApacheAlsFreigabeKommtDieDateiAnUndDerHinweisNurBeiLeererFreigabe) {
  freigabe.reset();
  freigabe = share(testhilfe::Freigabeserver::apache);
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/false));
  ASSERT_NO_FATAL_FAILURE(anmelden_bis_zur_einrichtung());
  ASSERT_NO_FATAL_FAILURE(buchstabe_waehlen('Q'));
  ASSERT_TRUE(wd->klicken("#b-einrichten"));

  // The share's root holds one folder: connected, and no hint (the check runs in the pass that
  // publishes "verbunden").
  const std::string verbunden = "Verbunden – Laufwerk Q:";
  ASSERT_TRUE(testhilfe::warte_bis([&] { return text("#status-titel") == verbunden; }, 120s))
      << text("#status-titel") << " " << text("#status-meldung") << "\n"
      << freigabe->log();
  bild("apache-1-ein-ordner");
  EXPECT_FALSE(wd->sichtbar("#status-hinweis")) << text("#status-hinweis");
  const fs::path q = laufwerke / "Q:";
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return inhalt(q / "Projekte/Angebot.txt") == "Angebot für die Firma Muster"; }, 60s));

  const std::string daten = testhilfe::zufallsdaten(1 << 20, 11);
  testhilfe::datei_schreiben(q / "Bericht.bin", daten);
  EXPECT_TRUE(testhilfe::warte_bis([&] { return inhalt(tmp / "freigabe/tekta/Bericht.bin") == daten; }, 120s))
      << inhalt(tmp / "freigabe/tekta/Bericht.bin").size() << " Bytes bei Apache\n"
      << freigabe->log();

  // Emptied through the drive and connected again: now the hint shows.
  fs::remove(q / "Bericht.bin");
  fs::remove_all(q / "Projekte");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::is_empty(tmp / "freigabe/tekta"); }, 60s))
      << freigabe->log();
  ASSERT_TRUE(wd->klicken("#b-neu"));
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        return wd->sichtbar("#status-hinweis") &&
               text("#status-hinweis")
                       .rfind("Bei Beta KG sehen Sie im Nimbo Drive noch keine Ordner. Falsche Firma?", 0) ==
                   0;
      },
      120s))
      << text("#status-titel") << " / " << text("#status-hinweis");
  bild("apache-2-leer");

  // Nothing left to upload: the quit from the tray asks nothing.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return !wd->sichtbar("#laedt"); }, 120s)) << text("#laedt-text");
  testhilfe::TrayMenue tray("nimbodrive");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.finden() && tray.pid() == programm_pid(); }, 30s));
  ASSERT_TRUE(tray.klicken("Beenden"));
  EXPECT_EQ(ende_abwarten(), 0);
  api::anmeldung_loeschen();
}

// Whether the program shows its window at start, case by case, on the real program: hidden only when it
// was started with "--minimized" and the drive is to connect at once.
TEST_F(EndeZuEnde, DerStartZeigtDasFensterAusserMinimiertMitAllemZumVerbinden) {
  const auto& ca = testhilfe::test_ca();
  setenv("CURL_CA_BUNDLE", ca.ca.string().c_str(), 1);  // the test signs in at the stand-in itself
  const auto einstellungen = tmp / "heim/konfig/de.nbm.drive/einstellungen.json";
  const auto log = tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log";
  const auto ohne_treiber = tmp / "ohne-treiber";  // a search path without fusermount3
  fs::create_directories(ohne_treiber);
  const std::string abgemeldet = "abmelden benutzer=mehrere -> 200";

  struct Fall {
    const char* name;
    bool einstellungen, anmeldung, treiber, minimiert;
    bool sichtbar;
  } faelle[] = {
      {"first start ever", false, false, true, true, true},
      {"settings, login and driver, minimised", true, true, true, true, false},
      {"settings, login and driver", true, true, true, false, true},
      {"driver missing, minimised", true, true, false, true, true},
      {"login without settings, minimised", false, true, true, true, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::remove_all(tmp / "heim");
    fs::create_directories(tmp / "heim");
    api::anmeldung_loeschen();
    if (f.einstellungen) nimbo::einstellungen_speichern(einstellungen, 'Q');
    if (f.anmeldung) {
      auto r = api::api_anmelden(kLogin, kPasswort, "12");
      ASSERT_TRUE(r) << r.error();
      auto* fertig = std::get_if<api::Angemeldet>(&*r);
      ASSERT_TRUE(fertig);
      ASSERT_TRUE(api::anmeldung_speichern(fertig->anmeldung));
    }
    const auto abmeldungen_vorher = anzahl(inhalt(tmp / "dienst.log"), abgemeldet);

    // Slow uploads where the drive mounts, so that one is still to do when the program is killed.
    auto u = umgebung(/*langsam=*/!f.sichtbar);
    if (!f.treiber) u["PATH"] = ohne_treiber.string();
    std::vector<std::string> argv{(tmp / "programm.sh").string()};
    if (f.minimiert) argv.push_back("--minimized");
    fs::remove(tmp / "programm.pid");
    testhilfe::Hintergrund programm(argv, u, (tmp / "programm.log").string());
    ASSERT_TRUE(testhilfe::warte_bis([&] { return programm_pid() > 0; }, 30s));
    const auto sichtbar = [&] {
      testhilfe::Hintergrund x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(programm_pid()),
                                "--name", "^Nimbo Drive$"});
      return x.ende_abwarten(30s) == 0;
    };
    if (f.sichtbar) {
      EXPECT_TRUE(testhilfe::warte_bis(sichtbar, 60s)) << inhalt(log) << inhalt(tmp / "programm.log");
    } else {
      // The window is decided before the drive thread starts; once it mounts, the decision stands.
      ASSERT_TRUE(testhilfe::warte_bis(
          [&] { return inhalt(log).find("rclone gestartet") != std::string::npos; }, 60s))
          << inhalt(log);
      EXPECT_FALSE(sichtbar());
      ASSERT_NO_FATAL_FAILURE(fernsteuerung_pruefen());

      // Killed while a file written into the drive is not yet uploaded: the companion gets SIGTERM as the
      // drive thread dies with the program, unmounts and ends, and keeps the upload in its cache.
      const auto q = laufwerke / "Q:";
      const std::string offen = testhilfe::zufallsdaten(1 << 20, 11);
      testhilfe::datei_schreiben(q / "Offen.bin", offen);
      // Once the tray counts it, its cache file is closed and noted: rclone writes that note in place, and
      // a kill while it writes loses the file.
      testhilfe::TrayMenue tray("nimbodrive");
      ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.finden() && tray.pid() == programm_pid(); }, 30s));
      ASSERT_TRUE(testhilfe::warte_bis(
          [&] { return tray.label_von(0) == "Lädt hoch (1) – bitte nicht ausschalten"; }, 30s))
          << tray.label_von(0);
      const auto auf_der_freigabe = tmp / "freigabe/tekta/Offen.bin";
      ASSERT_NE(inhalt(auf_der_freigabe), offen);
      const auto alter_begleiter = begleiter_in(tmp.pfad());
      ASSERT_EQ(kill(programm_pid(), SIGKILL), 0);
      EXPECT_NE(programm.ende_abwarten(60s), -1);
      EXPECT_TRUE(testhilfe::warte_bis([&] { return begleiter_in(tmp.pfad()).empty(); }, 30s));
      // The companion unmounts on that signal as a rule; on a loaded machine it can end before its unmount
      // is through and leave a dead mount, which is then the next start's to detach.
      const bool tot_eingehaengt = eingehaengt(q);

      // Started again the same way: it detaches a dead mount if there is one (and only then), mounts again
      // and finishes the upload from its cache.
      fs::remove(tmp / "programm.pid");
      fs::remove(tmp / "programm.code");
      testhilfe::Hintergrund wieder(argv, u, (tmp / "programm.log").string());
      ASSERT_TRUE(testhilfe::warte_bis([&] { return programm_pid() > 0; }, 30s));
      EXPECT_TRUE(testhilfe::warte_bis([&] { return inhalt(auf_der_freigabe) == offen; }, 120s))
          << inhalt(auf_der_freigabe).size() << " Bytes auf der Freigabe\n"
          << inhalt(log);
      EXPECT_EQ(inhalt(log).find("tote Einbindung abgehaengt") != std::string::npos, tot_eingehaengt)
          << inhalt(log);
      const auto begleiter = begleiter_in(tmp.pfad());
      EXPECT_EQ(begleiter.size(), 1u);
      EXPECT_NE(begleiter, alter_begleiter);

      // SIGTERM, as the desktop sends it at logout: the quit sequence, no mount, no companion, code 0.
      ASSERT_EQ(kill(programm_pid(), SIGTERM), 0);
      EXPECT_EQ(ende_abwarten(), 0);
      EXPECT_FALSE(eingehaengt(q));
      EXPECT_TRUE(begleiter_in(tmp.pfad()).empty());
      EXPECT_NE(inhalt(log).find("[laufwerk] rclone beendet\n"), std::string::npos) << inhalt(log);
      EXPECT_EQ(inhalt(log).find("[laufwerk] rclone hart beendet"), std::string::npos) << inhalt(log);
    }
    if (f.anmeldung && !f.einstellungen) {
      // A login without settings is discarded and signed out at the service, once.
      EXPECT_TRUE(testhilfe::warte_bis(
          [&] { return anzahl(inhalt(tmp / "dienst.log"), abgemeldet) == abmeldungen_vorher + 1; }, 60s));
      EXPECT_FALSE(api::anmeldung_laden());
    }
    if (const auto pid = programm_pid(); lebt(pid)) kill(pid, SIGKILL);
    EXPECT_NE(programm.ende_abwarten(60s), -1);
    for (auto pid : begleiter_in(tmp.pfad())) kill(pid, SIGKILL);
    if (fs::exists(laufwerke))
      for (const auto& e : fs::directory_iterator(laufwerke))
        if (eingehaengt(e.path()))
          testhilfe::Hintergrund({"fusermount3", "-uz", e.path().string()}).ende_abwarten(30s);
  }
  api::anmeldung_loeschen();
}

// The device service slow (19 s, just inside the 20 s limit of one request) and silent (it takes the
// request and never answers): every call of the window that reaches it settles within that limit with its
// outcome, and meanwhile the program's main loop keeps answering the window, the tray and other calls.
TEST_F(EndeZuEnde, EinLangsamerOderStummerDienstHaeltDieHauptschleifeNichtAuf) {
  setenv("CURL_CA_BUNDLE", testhilfe::test_ca().ca.string().c_str(), 1);  // for the stand-in's modes
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/false));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#s-anmeldung"); }, 60s));
  testhilfe::TrayMenue tray("nimbodrive");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.finden() && tray.pid() == programm_pid(); }, 30s));

  const auto programmlog = tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log";
  const std::string abgemeldet_beim_dienst = "abmelden benutzer=mehrere -> 200";
  const std::regex unerreichbar(R"(Server nicht erreichbar \(.+\)\. Bitte Internetverbindung prüfen\.)");
  const auto fehlertext = [&] { return text("#anmeldung-fehler"); };
  const auto anmelden_klicken = [&] { return wd->klicken("#b-anmelden"); };

  struct Fall {
    const char* name;
    nlohmann::json modus;
    bool antwortet;
  } faelle[] = {{"slow", {{"langsam", 19000}}, true}, {"silent", {{"stumm", true}}, false}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // One call the service holds: settled after the hold or the limit (20 s; 5 s more for the page, the
    // hops between threads and a loaded machine), and the main loop never silent for long meanwhile.
    const auto gehalten = [&](const char* was,
                              const std::function<tl::expected<void, std::string>()>& ausloesen,
                              const std::function<bool()>& erledigt) {
      ASSERT_NO_FATAL_FAILURE(dienst_modus(f.modus));
      const auto b = beobachten(tray, ausloesen, erledigt, 60s);
      std::cout << f.name << ", " << was << ": erledigt nach " << b.dauer.count()
                << " ms, längste Blockade der Hauptschleife: " << b.blockade.count() << " ms" << std::endl;
      RecordProperty(std::string(f.name) + "_" + was + "_dauer_ms", std::to_string(b.dauer.count()));
      RecordProperty(std::string(f.name) + "_" + was + "_blockade_ms", std::to_string(b.blockade.count()));
      ASSERT_TRUE(b.fehler.empty()) << was << ": " << b.fehler;
      EXPECT_GE(b.dauer.count(), 19000) << was;  // the hold or the limit ended it, not a quick failure
      EXPECT_LE(b.dauer.count(), 25000) << was;
      EXPECT_LE(b.blockade.count(), 5000) << was;  // a blocked main loop stays silent for the whole hold
    };
    const auto knopf_frei = [&] {
      return wd->skript("return !document.getElementById('b-anmelden').disabled;").value_or(false) == true;
    };

    // Sign-in: the company list after the hold, or the unreachable-server text.
    ASSERT_TRUE(
        wd->skript("document.getElementById('login').value = '';"
                   "document.getElementById('passwort').value = ''; return true;"));
    ASSERT_TRUE(wd->tippen("#login", kLogin));
    ASSERT_TRUE(wd->tippen("#passwort", kPasswort));
    ASSERT_NO_FATAL_FAILURE(gehalten("anmelden", anmelden_klicken, [&] {
      return f.antwortet ? wd->sichtbar("#firmen") : !fehlertext().empty();
    }));
    if (!f.antwortet) {
      EXPECT_TRUE(std::regex_match(fehlertext(), unerreichbar)) << fehlertext();
      EXPECT_TRUE(wd->sichtbar("#s-anmeldung"));
      EXPECT_FALSE(api::anmeldung_laden());
      // Answered again, the same form signs in as ever: the company list.
      ASSERT_NO_FATAL_FAILURE(dienst_modus(nlohmann::json::object()));
      ASSERT_TRUE(testhilfe::warte_bis(knopf_frei, 10s));
      ASSERT_TRUE(anmelden_klicken());
      ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#firmen"); }, 30s)) << fehlertext();
    }
    EXPECT_EQ(text("#firmen-liste label:nth-child(2)"), "Beta KG");

    // The company choice: signed in for it after the hold, or the unreachable-server text with the
    // list still offered.
    ASSERT_TRUE(wd->klicken("#firmen-liste label:nth-child(2) input"));
    ASSERT_NO_FATAL_FAILURE(gehalten("firmenwahl", anmelden_klicken, [&] {
      return f.antwortet ? wd->sichtbar("#s-einrichtung") : !fehlertext().empty();
    }));
    if (!f.antwortet) {
      EXPECT_TRUE(std::regex_match(fehlertext(), unerreichbar)) << fehlertext();
      EXPECT_TRUE(wd->sichtbar("#firmen"));
      EXPECT_EQ(text("#b-anmelden"), "Weiter");
      EXPECT_FALSE(api::anmeldung_laden());
      ASSERT_NO_FATAL_FAILURE(dienst_modus(nlohmann::json::object()));
      ASSERT_TRUE(testhilfe::warte_bis(knopf_frei, 10s));
      ASSERT_TRUE(anmelden_klicken());
      ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#s-einrichtung"); }, 30s)) << fehlertext();
    }
    EXPECT_EQ(text("#s-einrichtung .v-firma"), "Beta KG");
    ASSERT_TRUE(api::anmeldung_laden());

    // Sign-out: the local sign-out goes ahead once the service answered or the limit passed (a silent
    // service keeps the request, so it logs none).
    const auto beim_dienst_vorher = anzahl(inhalt(tmp / "dienst.log"), abgemeldet_beim_dienst);
    const auto im_log_vorher = anzahl(inhalt(programmlog), "[anmeldung] abgemeldet");
    ASSERT_TRUE(wd->klicken("#b-abmelden"));
    ASSERT_TRUE(testhilfe::warte_bis([&] { return wd->sichtbar("#dialog"); }, 30s));
    ASSERT_NO_FATAL_FAILURE(gehalten(
        "abmelden", [&] { return wd->klicken("#dialog-ja"); }, [&] { return wd->sichtbar("#s-anmeldung"); }));
    EXPECT_FALSE(api::anmeldung_laden());
    EXPECT_EQ(anzahl(inhalt(programmlog), "[anmeldung] abgemeldet"), im_log_vorher + 1);
    EXPECT_EQ(anzahl(inhalt(tmp / "dienst.log"), abgemeldet_beim_dienst),
              beim_dienst_vorher + (f.antwortet ? 1 : 0))
        << inhalt(tmp / "dienst.log");
  }
}

// The window's web process ends (killed, as the system does when memory runs short): the window loads
// the page anew, which asks for the state and shows the screen that fits, while the tray answers all
// along. Ended again and again, the window stops reloading and the program runs on with its tray. The
// page paints with the CPU: its web process has no GPU painting thread (Mesa's software rasterizer
// crashed in one under Xvfb).
TEST_F(EndeZuEnde, DieSeiteKommtNachDemEndeIhresProzessesWiederUndMaltOhneGrafikkarte) {
  ASSERT_NO_FATAL_FAILURE(starten(/*langsam=*/false));
  ASSERT_NO_FATAL_FAILURE(anmelden_bis_zur_einrichtung());
  testhilfe::TrayMenue tray("nimbodrive");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.finden() && tray.pid() == programm_pid(); }, 30s));
  const auto webprozesse = [&] { return nachkommen(programm_pid(), "WebKitWebProces"); };
  // The one that shows the page has painted it. (WebKit may be starting another one meanwhile; killed
  // before it has reported to WebKit, that one takes the program down with it, inside WebKit.)
  const auto seitenprozesse = [&] {
    std::vector<pid_t> malend;
    for (auto p : webprozesse()) {
      const auto f = faeden(p);
      if (std::any_of(f.begin(), f.end(), [](const std::string& n) { return n.starts_with("Skia"); }))
        malend.push_back(p);
    }
    return malend;
  };

  // Once the page has painted, Skia's workers are there: on the CPU only.
  std::vector<std::string> skia;
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] {
        skia.clear();
        for (auto p : webprozesse())
          for (auto& n : faeden(p))
            if (n.starts_with("Skia")) skia.push_back(n);
        return !skia.empty();
      },
      30s));
  std::string liste;
  for (const auto& n : skia) liste += n + " ";
  EXPECT_EQ(std::count(skia.begin(), skia.end(), "SkiaGPUWorker"), 0) << liste;

  // The screen as the user sees it, once it stands still.
  std::string vorher = fensterbild();
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] {
        auto jetzt = fensterbild();
        const bool steht = !jetzt.empty() && jetzt == vorher;
        vorher = std::move(jetzt);
        return steht;
      },
      30s));
  fs::create_directories(testhilfe::bauordner("ende-zu-ende-bilder"));
  testhilfe::datei_schreiben(testhilfe::bauordner("ende-zu-ende-bilder/seitenprozess-0-vorher.png"), vorher);

  const auto log = tmp / "heim/daten/de.nbm.drive/logs/nimbodrive.log";
  const std::string geendet = "[warning] [start] Der Prozess der Seite hat geendet";
  // The title of the state the program is in (signed in, not connected).
  const std::string titel = "Nimbo Drive – Getrennt";
  ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.titel().value_or("") == titel; }, 30s))
      << tray.titel().value_or("(kein Titel)");
  std::vector<std::unique_ptr<testhilfe::WebDriver>> fruehere;
  const auto anfang = std::chrono::steady_clock::now();
  auto vierte = anfang;
  // Four ends, then the window opened from the tray as the user does once the page stays empty.
  for (int mal = 1; mal <= 5; ++mal) {
    SCOPED_TRACE(mal <= 4 ? std::to_string(mal) + ". Ende" : std::string("aus dem Tray geöffnet"));
    const auto alte = seitenprozesse();
    if (mal <= 4) {
      ASSERT_FALSE(alte.empty());
      for (auto p : alte) ASSERT_EQ(kill(p, SIGKILL), 0);
      vierte = std::chrono::steady_clock::now();
    } else {
      ASSERT_TRUE(alte.empty());
      auto geklickt = tray.klicken("Fenster anzeigen");
      ASSERT_TRUE(geklickt) << geklickt.error();
    }
    // The first three times and after the opening a new web process shows the same screen within 10 s;
    // the tray answers at every look meanwhile.
    const auto seit_kill = std::chrono::steady_clock::now();
    std::string bild_jetzt, tray_fehler;
    const bool wieder = testhilfe::warte_bis(
        [&] {
          if (auto t = tray.titel(); !t) tray_fehler = t.error();
          const auto neue = seitenprozesse();
          if (neue.empty() ||
              std::find_first_of(neue.begin(), neue.end(), alte.begin(), alte.end()) != neue.end())
            return false;
          bild_jetzt = fensterbild();
          return gleiches_bild(bild_jetzt, vorher);
        },
        mal != 4 ? 10s : 3s);
    EXPECT_EQ(tray_fehler, "");
    if (mal != 4) {
      if (!bild_jetzt.empty())
        testhilfe::datei_schreiben(
            testhilfe::bauordner("ende-zu-ende-bilder/seitenprozess-" + std::to_string(mal) + "-x.png"),
            bild_jetzt);
      ASSERT_TRUE(wieder) << inhalt(log) << inhalt(tmp / "programm.log");
      // The automation session went with the page; a new one on the running program finds the screen of
      // the state the new page asked for, and the page's calls answered.
      auto neu = testhilfe::WebDriver::verbinden(variable_von(programm_pid(), "WEBKIT_INSPECTOR_SERVER"),
                                                 tmp / ("treiber-" + std::to_string(mal) + ".log"));
      ASSERT_TRUE(neu) << neu.error();
      // The earlier drivers stay until the end: one that ends takes the program's automation with it.
      fruehere.push_back(std::move(wd));
      wd = std::move(*neu);
      const auto rest = 10s - (std::chrono::steady_clock::now() - seit_kill);
      EXPECT_TRUE(testhilfe::warte_bis(
          [&] { return wd->sichtbar("#s-einrichtung") && text("#s-einrichtung .v-firma") == "Beta KG"; },
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::max<std::chrono::nanoseconds>(rest, 0s))))
          << text("#s-einrichtung .v-firma");
      const auto dauer =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seit_kill);
      std::cout << (mal <= 4 ? std::to_string(mal) + ". Ende" : std::string("Geöffnet"))
                << ": die Seite ist nach " << dauer.count() << " ms wieder da" << std::endl;
      EXPECT_LE(dauer.count(), 10000);
      auto z = wd->skript_async(
          "const fertig = arguments[arguments.length - 1];"
          "window.__NIMBO__.aufruf('zustand', {}).then(z => fertig(typeof z === 'object'), f => "
          "fertig(String(f)));");
      EXPECT_TRUE(z && *z == true) << (z ? z->dump() : z.error());
      ASSERT_NO_FATAL_FAILURE(bild("seitenprozess-" + std::to_string(mal) + "-wieder"));
      EXPECT_TRUE(testhilfe::warte_bis(
          [&] { return anzahl(inhalt(log), geendet) == std::size_t(std::min(mal, 3)); }, 10s))
          << inhalt(log);
    } else {
      // The fourth time within the minute: no more reloading, said in the log; the program runs on and
      // its tray works.
      EXPECT_FALSE(wieder);
      EXPECT_TRUE(testhilfe::warte_bis(
          [&] {
            return inhalt(log).find(
                       "[error] [start] Der Prozess der Seite hat geendet (abgestürzt), zum 4. Mal "
                       "binnen einer Minute; die Seite wird nicht mehr neu geladen") != std::string::npos;
          },
          10s))
          << inhalt(log);
    }
  }
  EXPECT_LT(vierte - anfang, 60s);  // all four ends within one minute
  ASSERT_TRUE(lebt(programm_pid())) << inhalt(tmp / "programm.log");
  EXPECT_EQ(tray.titel().value_or(""), titel);
  ASSERT_TRUE(tray.klicken("Beenden"));
  EXPECT_EQ(ende_abwarten(), 0);
}

}  // namespace
