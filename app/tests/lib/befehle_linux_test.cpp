// The twelve calls through the dispatcher, with the real system probes on folders of the test, the real
// credential store (the throwaway keyring of scripts/testumgebung), the device-service stand-in of tools/
// over HTTPS and a local package server for the driver. The shell is the stand-in of
// support/shell_stellvertreter.h; xdg-open is a stand-in script that records what it was given.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "api/anmeldung.h"
#include "lib/kern.h"
#include "netz/netz.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/log_mitschnitt.h"
#include "support/prozess.h"
#include "support/shell_stellvertreter.h"
#include "system/paketserver.h"
#include "system/system.h"
#include "zustand/einstellungen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

// A call made through the dispatcher, with its settlement awaited.
struct Ergebnis {
  bool behandelt = false;
  bool ok = false;
  shell::Json wert;
};

// Sends the call through the dispatcher and blocks until the answer arrives or the limit passes.
// An unclaimed name returns at once with behandelt false, because the dispatcher never answers it.
// An answer that misses the limit gives ok false with the text "nicht beantwortet", so a stuck
// call fails its test instead of hanging it.
Ergebnis aufrufen(shell::App& app, const std::string& name, shell::Json argumente = shell::Json::object(),
                  std::chrono::seconds grenze = std::chrono::seconds(60)) {
  // Held by a shared pointer inside the answer, so the promise stays alive even if the answer
  // comes after this function has given up and returned.
  auto versprochen = std::make_shared<std::promise<std::pair<bool, shell::Json>>>();
  auto kommt = versprochen->get_future();
  shell::Antwort antwort([versprochen](bool ok, shell::Json wert) {
    versprochen->set_value({ok, std::move(wert)});
  });
  Ergebnis e;
  e.behandelt = nimbo::befehl_ausfuehren(app, name, argumente, antwort);
  if (!e.behandelt) return e;
  // On timeout, ok keeps its default false, so a test that checks only wert still sees the timeout
  // text.
  if (kommt.wait_for(grenze) != std::future_status::ready) {
    e.wert = "nicht beantwortet";
    return e;
  }
  auto [ok, wert] = kommt.get();
  e.ok = ok;
  e.wert = std::move(wert);
  return e;
}

// The same text as the first account's password in the account list below. AnmeldenEinerFirma
// searches every log line for exactly this string.
const std::string passwort = "Geheim-\u00a7 42";

// Account list for the device service. The first account has one firm and a user name that differs
// from its login. The second has two firms, one pid given as a number and one as text. The
// selection list in AnmeldenMehrererFirmenFragtNachDerFirma must return both pids unchanged.
const char* konten = R"([
  {"login": "anna", "passwort": "Geheim-\u00a7 42", "benutzer": "anna.m", "name": "Anna Muster",
   "firmen": [{"pid": "7", "firma": "Muster GmbH"}]},
  {"login": "bernd", "passwort": "pw", "name": "Bernd",
   "firmen": [{"pid": 11, "firma": "Alpha AG"}, {"pid": "12", "firma": "Beta KG"}]}
])";

// owner_all gives the owner read, write and execute, so the scripts can be run when found on PATH.
void ausfuehrbar(const fs::path& datei, const std::string& inhalt) {
  testhilfe::datei_schreiben(datei, inhalt);
  fs::permissions(datei, fs::perms::owner_all);
}

// A tmpfs on the letter's folder while it lives: the letter counts as taken.
class Belegt {
 public:
  // Mounts a 1 MiB tmpfs on the letter's mount point, and ok records whether the mount worked.
  // Mounting needs root, so the tests that use this skip without it. The destructor detaches only
  // a mount that actually happened; MNT_DETACH lets it go even while still in use.
  explicit Belegt(char b) : ordner_(nimbo::system::einhaengepunkt(b)) {
    fs::create_directories(ordner_);
    ok = ::mount("none", ordner_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~Belegt() {
    if (ok) ::umount2(ordner_.c_str(), MNT_DETACH);
  }
  bool ok = false;

 private:
  fs::path ordner_;
};

// Each test runs in its own temporary folder, with HOME and the XDG folders redirected into it. It
// also gets a device service of its own on a free port and a fresh shared state whose drive letter
// is Q.
class Befehle : public testing::Test {
 protected:
  void SetUp() override {
    // The old values are saved so TearDown can restore them, or unset the ones that were absent
    // before. PATH is not pointed at a folder here, because treiber sets it to tmp/bin alone.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) {
      if (const char* alt = std::getenv(name)) vorher_[name] = alt;
      if (std::string(name) != "PATH") setenv(name, (tmp / name).c_str(), 1);
    }
    // This comes before xdg-open is written because it narrows PATH to tmp/bin. From then on, only
    // the scripts in that folder resolve.
    treiber(true);
    ausfuehrbar(tmp / "bin" / "xdg-open",
                "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + geoeffnet_datei().string() + "'\n");

    testhilfe::datei_schreiben(tmp / "konten.json", konten);
    port_ = testhilfe::freier_port();
    const auto& ca = testhilfe::test_ca();
    dienst_ = std::make_unique<testhilfe::Hintergrund>(
        std::vector<std::string>{testhilfe::bauordner("tools/geraetedienst/geraetedienst").string(),
                                 "--konten", (tmp / "konten.json").string(), "--port", std::to_string(port_),
                                 "--zertifikat", ca.zertifikat.string(), "--schluessel",
                                 ca.schluessel.string()},
        std::map<std::string, std::string>{}, (tmp / "dienst.log").string());
    // Waits for the port to accept connections, so no call reaches a service that is still
    // starting.
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(port_); }));

    zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
    // Letter Q is also the mount point that OeffnenNurHttpsDasLaufwerkUndDieLizenzen expects
    // laufwerk_oeffnen to open.
    zustand->mit([](nimbo::Zustand& z) { z.buchstabe = 'Q'; });
    shell.verwalten(std::make_shared<nimbo::App>(nimbo::App{einstellungen(), zustand}));
    gegenstellen(basis());
    // Clears any login left in the credential store by an earlier test, so anmeldung_laden starts
    // out empty.
    api::anmeldung_loeschen();
  }

  // The stored login is removed before the service stops. The environment is restored last, so the
  // next test starts from the saved values.
  void TearDown() override {
    api::anmeldung_loeschen();
    dienst_.reset();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) {
      if (auto it = vorher_.find(name); it != vorher_.end())
        setenv(name, it->second.c_str(), 1);
      else
        unsetenv(name);
    }
  }

  // Registers the endpoints the calls use: the API base, an installer that downloads from the
  // local package server and checks the digest of paket_inhalt, and the built-in WebDAV host.
  // Calling this again replaces the registration. AbmeldenOhneLogin does that to point at a port
  // nobody listens on.
  void gegenstellen(const std::string& api_basis) {
    shell.verwalten(std::make_shared<nimbo::Gegenstellen>(nimbo::Gegenstellen{
        api_basis, [this] { return nimbo::system::winfsp_installieren_von(paket.url(), pruefsumme); },
        nimbo::Gegenstellen::eingebaut().webdav_host}));
  }

  // The driver counts as present while fusermount3 is on the PATH (and /dev/fuse exists).
  void treiber(bool da) {
    // The old script is removed first, so treiber(false) really leaves no fusermount3 on the PATH.
    fs::remove_all(tmp / "bin" / "fusermount3");
    if (da) ausfuehrbar(tmp / "bin" / "fusermount3", "#!/bin/sh\n");
    setenv("PATH", (tmp / "bin").c_str(), 1);
  }

  fs::path einstellungen() const { return tmp / "XDG_CONFIG_HOME" / "de.nbm.drive" / "einstellungen.json"; }
  fs::path geoeffnet_datei() const { return tmp / "geoeffnet.txt"; }
  fs::path autostart_datei() const { return tmp / "XDG_CONFIG_HOME" / "autostart" / "nimbo-drive.desktop"; }
  std::string basis() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // One entry per line, in the order written. A missing file gives an empty list.
  std::vector<std::string> geoeffnet() {
    std::vector<std::string> zeilen;
    std::ifstream ein(geoeffnet_datei());
    for (std::string z; std::getline(ein, z);) zeilen.push_back(z);
    return zeilen;
  }

  std::vector<std::string> ereignisse() {
    std::vector<std::string> namen;
    for (const auto& e : shell.ereignisse()) namen.push_back(e.name);
    return namen;
  }

  // Reads the service's admin device list. A failed request, or a body that will not parse, gives
  // a null Json, and its empty() is true. An "empty" check therefore also passes when the service
  // cannot be reached.
  Json geraete() {
    netz::Anfrage anfrage;
    anfrage.url = basis() + "/admin/geraete";
    anfrage.zeitlimit = 10s;
    auto antwort = netz::senden(anfrage);
    return antwort ? Json::parse(antwort->koerper, nullptr, false) : Json();
  }

  // Signs in through the dispatcher as the first account, and returns the login the state then
  // holds. If sign-in failed, it returns a default Anmeldung and the EXPECT has already recorded
  // the failure.
  api::Anmeldung anmelden_als_anna() {
    auto r = aufrufen(shell, "anmelden", {{"login", "anna"}, {"passwort", passwort}});
    EXPECT_TRUE(r.ok) << r.wert;
    return zustand->mit([](nimbo::Zustand& z) { return z.anmeldung.value_or(api::Anmeldung{}); });
  }

  // Members are built in declaration order. tmp comes before shell, which uses its path.
  // paket_inhalt comes before pruefsumme and paket, which are derived from it.
  testhilfe::TempOrdner tmp;
  testhilfe::CaVertrauen vertrauen_;
  testhilfe::ShellStellvertreter shell{tmp.pfad()};
  nimbo::ZustandHandle zustand;
  const std::string paket_inhalt = "kein echtes Paket";
  const std::string pruefsumme = testhilfe::sha256_text(paket_inhalt);
  testhilfe::Paketserver paket{paket_inhalt};

 private:
  std::map<std::string, std::string> vorher_;
  int port_ = 0;
  std::unique_ptr<testhilfe::Hintergrund> dienst_;
};

// Every registered name must be claimed; the empty answer just discards the replies. Near-misses
// must not be claimed and must leave the protocol empty: different case, a trailing space, the
// empty name, a prefix, an added suffix and a name with a colon.
TEST_F(Befehle, NurDieZwoelfNamenGenauSoWerdenBehandelt) {
  for (const auto& name : nimbo::befehl_namen())
    EXPECT_TRUE(nimbo::befehl_ausfuehren(shell, name, Json::object(), shell::Antwort([](bool, Json) {})))
        << name;
  EXPECT_EQ(nimbo::befehl_namen().size(), 12u);
  for (const char* name : {"Zustand", "zustand ", "", "beende", "cache_leeren2", "ereignis:abonnieren"}) {
    shell.vergessen();
    auto r = aufrufen(shell, name);
    EXPECT_FALSE(r.behandelt) << name;
    EXPECT_TRUE(shell.protokoll().empty());
  }
}

// Each wrong or missing argument is refused with a text naming the call and the key. The checks
// after the loop show that no refused call had any effect: no events, exit code still -1, no quit
// flag, no login and no device on the service.
TEST_F(Befehle, ArgumentfehlerNennenSchluesselUndAufruf) {
  struct Fall {
    std::string aufruf;
    Json argumente;
    std::string fehler;
  };
  const Fall faelle[] = {
      {"beenden", Json::object(), "Aufruf beenden: Argument trotzdem fehlt"},
      {"beenden", {{"trotzdem", "ja"}}, "Aufruf beenden: Argument trotzdem ist kein Wahrheitswert"},
      {"link_oeffnen", {{"url", 5}}, "Aufruf link_oeffnen: Argument url ist kein Text"},
      {"buchstabe_setzen", Json::object(), "Aufruf buchstabe_setzen: Argument buchstabe fehlt"},
      {"autostart_setzen", {{"an", nullptr}}, "Aufruf autostart_setzen: Argument an ist kein Wahrheitswert"},
      {"anmelden", {{"passwort", "x"}}, "Aufruf anmelden: Argument login fehlt"},
      {"anmelden", {{"login", "anna"}}, "Aufruf anmelden: Argument passwort fehlt"},
      {"anmelden",
       {{"login", "anna"}, {"passwort", "x"}, {"firma", 7}},
       "Aufruf anmelden: Argument firma ist weder Text noch null"},
      {"einrichten", {{"buchstabe", "Q"}}, "Aufruf einrichten: Argument autostart fehlt"},
      {"einrichten", {{"autostart", true}}, "Aufruf einrichten: Argument buchstabe fehlt"},
  };
  for (const auto& f : faelle) {
    auto r = aufrufen(shell, f.aufruf, f.argumente);
    EXPECT_TRUE(r.behandelt);
    EXPECT_FALSE(r.ok) << f.aufruf;
    EXPECT_EQ(r.wert, f.fehler);
  }
  EXPECT_TRUE(ereignisse().empty());
  EXPECT_EQ(shell.exit_code.load(), -1);
  EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.beenden || z.anmeldung.has_value(); }));
  EXPECT_TRUE(geraete().empty()) << "no sign-in reached the service";
}

// Without a login, "verbinden" only asks for a reconnect. With a login it also sets
// soll_verbunden. "cache_leeren" is refused and leaves its flag unset while uploads is nonzero,
// and is accepted once uploads is 0.
TEST_F(Befehle, ZustandVerbindenUndCacheLeeren) {
  auto r = aufrufen(shell, "zustand");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.wert, nimbo::zustand_json(zustand));

  EXPECT_EQ(aufrufen(shell, "verbinden").wert, nullptr);
  zustand->mit([](nimbo::Zustand& z) {
    EXPECT_FALSE(z.soll_verbunden);  // no login
    EXPECT_TRUE(z.neu_verbinden);
    z.anmeldung = api::Anmeldung{"u", "t", "n", "f", "g"};
    z.neu_verbinden = false;
  });
  EXPECT_EQ(aufrufen(shell, "verbinden").wert, nullptr);
  EXPECT_TRUE(zustand->mit([](nimbo::Zustand& z) { return z.soll_verbunden && z.neu_verbinden; }));

  zustand->mit([](nimbo::Zustand& z) { z.uploads = 2; });
  r = aufrufen(shell, "cache_leeren");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.wert, "Es werden noch Dateien hochgeladen. Bitte warten.");
  EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.cache_leeren; }));
  zustand->mit([](nimbo::Zustand& z) { z.uploads = 0; });
  EXPECT_TRUE(aufrufen(shell, "cache_leeren").ok);
  EXPECT_TRUE(zustand->mit([](nimbo::Zustand& z) { return z.cache_leeren; }));
  EXPECT_TRUE(ereignisse().empty());
}

TEST_F(Befehle, OeffnenNurHttpsDasLaufwerkUndDieLizenzen) {
  for (const char* url : {"http://www.nbm.example/", "HTTPS://www.nbm.example/", "https:/", "", " https://x",
                          "https://www.nbm.example/hilfe?a=1&b=2"}) {
    auto r = aufrufen(shell, "link_oeffnen", {{"url", url}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.wert, nullptr);
  }
  EXPECT_TRUE(aufrufen(shell, "laufwerk_oeffnen").ok);
  nimbo::tray_menue(shell, "oeffnen");
  EXPECT_TRUE(aufrufen(shell, "lizenzen_oeffnen").ok);
  // /proc/self/exe is this test binary, so the license file is expected next to it.
  const auto lizenzen = (fs::read_symlink("/proc/self/exe").parent_path() / "LIZENZEN.txt").string();
  const auto laufwerk = nimbo::system::einhaengepunkt('Q').string();
  // Waits for all four openings. The lists are compared after sorting, so the order in which the
  // lines arrived does not matter.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return geoeffnet().size() >= 4; }));
  auto liste = geoeffnet();
  std::sort(liste.begin(), liste.end());
  std::vector<std::string> erwartet = {"https://www.nbm.example/hilfe?a=1&b=2", laufwerk, laufwerk, lizenzen};
  std::sort(erwartet.begin(), erwartet.end());
  EXPECT_EQ(liste, erwartet);
  EXPECT_TRUE(ereignisse().empty());
}

// What a command prints on its standard output.
std::string ausgabe_von(const std::string& befehl) {
  // Collects all of the command's standard output in 4096-byte blocks. If popen fails the text
  // stays empty, and the exit status is never looked at.
  std::string text;
  if (FILE* p = popen(befehl.c_str(), "r")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) > 0;) text.append(block, n);
    pclose(p);
  }
  return text;
}

TEST(Lizenzen, NebenDemProgrammStehtDerLizenztextJederGelinktenBibliothek) {
  const auto programm = testhilfe::bauordner("app/Nimbo-Drive");
  const auto text = testhilfe::datei_lesen(programm.parent_path() / "LIZENZEN.txt");
  ASSERT_EQ(text.rfind("Nimbo Drive\n", 0), 0u) << "LIZENZEN.txt fehlt neben dem Programm";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build links its runtimes and, with them, more of GTK's libraries directly; the list is
  // the shipped build's, which the plain suite checks.
  GTEST_SKIP() << "Sanitizer-Bau: die Liste gilt für den ausgelieferten Bau";
#endif
  // Each library the program names as needed, by the Debian package that holds it, and the companion.
  std::map<std::string, std::string> pfade;  // soname → path, as the loader finds it
  // ldd lines look like "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x…)" and give pfade["libfoo.so.1"]
  // = "/usr/lib/libfoo.so.1". Lines without "=>", such as the vdso or the loader, use up only two
  // words, and ignore() drops the rest of the line.
  std::istringstream ldd(ausgabe_von("ldd '" + programm.string() + "'"));
  for (std::string name, pfeil, pfad; ldd >> name >> pfeil;) {
    if (pfeil == "=>" && ldd >> pfad) pfade[name] = pfad;
    ldd.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  std::vector<std::string> gelinkt;
  std::istringstream readelf(ausgabe_von("readelf -d '" + programm.string() + "'"));
  // readelf prints each dependency as "(NEEDED) Shared library: [name]", and the text between the
  // brackets is taken. Every such name must also have been resolved by ldd.
  for (std::string zeile; std::getline(readelf, zeile);) {
    if (zeile.find("(NEEDED)") == std::string::npos) continue;
    const auto anfang = zeile.find('[') + 1;
    gelinkt.push_back(zeile.substr(anfang, zeile.find(']') - anfang));
    ASSERT_TRUE(pfade.contains(gelinkt.back())) << gelinkt.back();
  }
  // dpkg knows a library by the path its package installed, the loader's one or the resolved one.
  std::string befehl = "dpkg -S";
  // Each path is single-quoted for the shell. Standard error is dropped, because dpkg complains
  // about whichever of the two forms it does not know.
  for (const auto& so : gelinkt)
    befehl += " '" + pfade[so] + "' '" + fs::weakly_canonical(pfade[so]).string() + "'";
  std::map<std::string, std::string> paket_von;  // path → package
  std::istringstream dpkg(ausgabe_von(befehl + " 2>/dev/null"));
  // dpkg -S prints "package:arch: path" or "package: path". The path begins after the first ": ",
  // and the package ends at the first ':', which drops the architecture. So "libfoo1:amd64:
  // /usr/lib/libfoo.so.1" maps that path to libfoo1.
  for (std::string zeile; std::getline(dpkg, zeile);) {
    const auto trenner = zeile.find(": ");
    if (trenner == std::string::npos) continue;
    paket_von[zeile.substr(trenner + 2)] = zeile.substr(0, zeile.find_first_of(":"));
  }
  // rclone is required even though it is not linked, because it ships as the companion program.
  std::set<std::string> pakete{"rclone"};
  for (const auto& so : gelinkt) {
    // operator[] yields an empty entry for a path dpkg did not name. The resolved path is then
    // tried before the library is declared ownerless.
    auto paket = paket_von[pfade[so]];
    if (paket.empty()) paket = paket_von[fs::weakly_canonical(pfade[so]).string()];
    ASSERT_FALSE(paket.empty()) << so << " gehört zu keinem Paket";
    pakete.insert(paket);
  }
  // Guards against a parse that silently found almost nothing.
  EXPECT_GT(gelinkt.size(), 10u);
  for (const auto& paket : pakete) {
    EXPECT_NE(text.find("(Paket " + paket + ")\n"), std::string::npos) << paket;
    const auto lizenz = testhilfe::datei_lesen("/usr/share/doc/" + paket + "/copyright");
    ASSERT_FALSE(lizenz.empty()) << paket;
    EXPECT_NE(text.find(lizenz), std::string::npos) << "Lizenztext von " << paket;
  }
}

// Needs root to mount on M. The current letter in any case is accepted without saving, even during
// uploads. Another letter is refused while uploading. C, a digit, the mounted M and non-ASCII
// letters are refused as taken, and only the first character counts, so "€uro" names €. "xyz" is
// saved as X and raises one "zustand" event.
TEST_F(Befehle, BuchstabeSetzen) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Belegt m('M');
  ASSERT_TRUE(m.ok);
  struct Fall {
    std::string eingabe;
    std::uint64_t uploads;
    std::optional<std::string> fehler;  // none: accepted
    char danach;
    bool gespeichert;
  };
  const Fall faelle[] = {
      {"q", 3, std::nullopt, 'Q', false},  // the current letter: nothing to do, even while uploading
      {"Q", 0, std::nullopt, 'Q', false},
      {"", 0, "Kein Buchstabe.", 'Q', false},
      {"r", 3, "Bitte warten, bis alle Dateien hochgeladen sind.", 'Q', false},
      {"c", 0, "Laufwerk C: ist belegt.", 'Q', false},
      {"1", 0, "Laufwerk 1: ist belegt.", 'Q', false},
      {"m", 0, "Laufwerk M: ist belegt.", 'Q', false},
      {"\u00e4", 0, "Laufwerk \u00e4: ist belegt.", 'Q', false},
      {"\u20acuro", 0, "Laufwerk \u20ac: ist belegt.", 'Q', false},
      {"xyz", 0, std::nullopt, 'X', true},
  };
  // Each case starts with no settings file and with neu_verbinden cleared, so these two results
  // reflect only this call.
  for (const auto& f : faelle) {
    shell.vergessen();
    fs::remove(einstellungen());
    zustand->mit([&](nimbo::Zustand& z) {
      z.uploads = f.uploads;
      z.neu_verbinden = false;
    });
    auto r = aufrufen(shell, "buchstabe_setzen", {{"buchstabe", f.eingabe}});
    EXPECT_EQ(r.ok, !f.fehler) << f.eingabe;
    EXPECT_EQ(r.wert, f.fehler ? Json(*f.fehler) : Json(nullptr)) << f.eingabe;
    zustand->mit([&](nimbo::Zustand& z) {
      EXPECT_EQ(z.buchstabe, f.danach) << f.eingabe;
      EXPECT_EQ(z.neu_verbinden, f.gespeichert) << f.eingabe;
      // The call never turns on soll_verbunden, whatever the case.
      EXPECT_FALSE(z.soll_verbunden);
    });
    EXPECT_EQ(fs::exists(einstellungen()), f.gespeichert) << f.eingabe;
    EXPECT_EQ(ereignisse(), f.gespeichert ? std::vector<std::string>{"zustand"} : std::vector<std::string>{})
        << f.eingabe;
  }
  // After the last case the file holds only the upper-case letter.
  EXPECT_EQ(testhilfe::datei_lesen(einstellungen()), R"({"buchstabe":"X"})");
}

// Turning autostart on writes the desktop entry and raises one "zustand" event carrying autostart
// true; turning it off removes the entry. A plain file where the autostart folder belongs makes
// the write fail: the call is refused with a non-empty text and no event.
TEST_F(Befehle, AutostartSetzen) {
  ASSERT_TRUE(aufrufen(shell, "autostart_setzen", {{"an", true}}).ok);
  EXPECT_TRUE(fs::exists(autostart_datei()));
  EXPECT_EQ(ereignisse(), std::vector<std::string>{"zustand"});
  EXPECT_EQ(shell.ereignisse()[0].nutzlast["autostart"], true);
  ASSERT_TRUE(aufrufen(shell, "autostart_setzen", {{"an", false}}).ok);
  EXPECT_FALSE(fs::exists(autostart_datei()));

  // A file where the autostart folder belongs: the entry cannot be written.
  shell.vergessen();
  fs::remove_all(autostart_datei().parent_path());
  testhilfe::datei_schreiben(autostart_datei().parent_path(), "kein Ordner");
  auto r = aufrufen(shell, "autostart_setzen", {{"an", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.wert.is_string() && !r.wert.get<std::string>().empty()) << r.wert;
  EXPECT_TRUE(ereignisse().empty());
}

// With uploads pending and trotzdem false, the call is answered ok with the value false rather
// than an error, and the quit flag stays unset.
TEST_F(Befehle, BeendenVerweigertMitUploads) {
  zustand->mit([](nimbo::Zustand& z) { z.uploads = 1; });
  auto r = aufrufen(shell, "beenden", {{"trotzdem", false}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.wert, false);
  EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.beenden; }));
}

// Signing in with firma null on a one-firm account stores the login with its user name and firm.
// It clears phase text, message and hint, turns soll_verbunden off and leaves uploads alone. It
// raises one event and logs the device and user, but never the password or the token.
TEST_F(Befehle, AnmeldenEinerFirma) {
  testhilfe::LogMitschnitt log;
  zustand->mit([](nimbo::Zustand& z) {
    z.phase = "abgemeldet";
    z.meldung = "Dieses Gerät wurde abgemeldet. Bitte erneut anmelden.";
    z.hinweis = "alt";
    z.soll_verbunden = true;
    z.uploads = 4;
  });
  auto r = aufrufen(shell, "anmelden", {{"login", "anna"}, {"passwort", passwort}, {"firma", nullptr}});
  ASSERT_TRUE(r.ok) << r.wert;
  EXPECT_EQ(r.wert, (Json{{"ok", true}}));
  const auto gespeichert = api::anmeldung_laden();
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->benutzer, "anna.m");
  EXPECT_EQ(gespeichert->firma, "Muster GmbH");
  zustand->mit([&](nimbo::Zustand& z) {
    EXPECT_EQ(z.anmeldung, gespeichert);
    EXPECT_EQ(z.phase, "getrennt");
    EXPECT_EQ(z.meldung, "");
    EXPECT_EQ(z.hinweis, "");
    EXPECT_FALSE(z.soll_verbunden);
    EXPECT_EQ(z.uploads, 4u);  // untouched
  });
  ASSERT_EQ(ereignisse(), std::vector<std::string>{"zustand"});
  EXPECT_EQ(shell.ereignisse()[0].nutzlast["angemeldet"], true);
  EXPECT_EQ(shell.ereignisse()[0].nutzlast["name"], "Anna Muster");
  EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib: [anmeldung] " + gespeichert->geraet + " als anna.m"));
  for (const auto& z : log.zeilen()) {
    EXPECT_EQ(z.find(passwort), std::string::npos) << z;
    EXPECT_EQ(z.find(gespeichert->token), std::string::npos) << z;
  }
}

// With no firm chosen, a two-firm account answers only with the list to choose from, pids exactly
// as the service gave them, and stores nothing. Naming pid "12" then signs in with that firm.
TEST_F(Befehle, AnmeldenMehrererFirmenFragtNachDerFirma) {
  for (const Json& argumente : {Json{{"login", "bernd"}, {"passwort", "pw"}},
                                Json{{"login", "bernd"}, {"passwort", "pw"}, {"firma", nullptr}}}) {
    auto r = aufrufen(shell, "anmelden", argumente);
    ASSERT_TRUE(r.ok) << r.wert;
    ASSERT_TRUE(r.wert.is_object());
    EXPECT_EQ(r.wert.size(), 1u);
    EXPECT_EQ(r.wert["auswahl"],
              Json::parse(R"([{"pid":11,"firma":"Alpha AG"},{"pid":"12","firma":"Beta KG"}])"));
  }
  EXPECT_TRUE(ereignisse().empty());
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.anmeldung.has_value(); }));

  auto r = aufrufen(shell, "anmelden", {{"login", "bernd"}, {"passwort", "pw"}, {"firma", "12"}});
  ASSERT_TRUE(r.ok) << r.wert;
  EXPECT_EQ(zustand->mit([](nimbo::Zustand& z) { return z.anmeldung->firma; }), "Beta KG");
}

// A wrong password gives a refusal text, and leaves no event, no stored login and no log line at
// all.
TEST_F(Befehle, FalschesPasswortAendertNichts) {
  testhilfe::LogMitschnitt log;
  auto r = aufrufen(shell, "anmelden", {{"login", "anna"}, {"passwort", "falsch"}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.wert.is_string() && !r.wert.get<std::string>().empty());
  EXPECT_TRUE(ereignisse().empty());
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_TRUE(log.zeilen().empty());
}

// Sign-in registers exactly one device. A sign-out refused during uploads keeps the login and the
// active device. Once accepted, it deactivates the device and removes the login. It also turns
// soll_verbunden off and sets phase "getrennt", but keeps the hint and neu_verbinden.
TEST_F(Befehle, Abmelden) {
  testhilfe::LogMitschnitt log;
  const auto a = anmelden_als_anna();
  ASSERT_EQ(geraete().size(), 1u);

  // While uploading: refused, the login stays.
  zustand->mit([](nimbo::Zustand& z) { z.uploads = 1; });
  auto r = aufrufen(shell, "abmelden");
  EXPECT_EQ(r.wert, "Es werden noch Dateien hochgeladen. Bitte warten.");
  EXPECT_TRUE(api::anmeldung_laden());
  EXPECT_EQ(geraete()[0]["aktiv"], true);

  shell.vergessen();
  zustand->mit([](nimbo::Zustand& z) {
    z.uploads = 0;
    z.soll_verbunden = true;
    z.phase = "verbunden";
    z.hinweis = "bleibt";
    z.neu_verbinden = true;
  });
  r = aufrufen(shell, "abmelden");
  ASSERT_TRUE(r.ok) << r.wert;
  EXPECT_EQ(r.wert, nullptr);
  EXPECT_EQ(geraete()[0]["aktiv"], false);
  EXPECT_FALSE(api::anmeldung_laden());
  zustand->mit([](nimbo::Zustand& z) {
    EXPECT_FALSE(z.anmeldung);
    EXPECT_FALSE(z.soll_verbunden);
    EXPECT_EQ(z.phase, "getrennt");
    EXPECT_EQ(z.hinweis, "bleibt");
    EXPECT_TRUE(z.neu_verbinden);
  });
  EXPECT_EQ(ereignisse(), std::vector<std::string>{"zustand"});
  EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib: [anmeldung] abgemeldet"));
  for (const auto& z : log.zeilen()) EXPECT_EQ(z.find(a.token), std::string::npos) << z;
}

// A stored entry with no login in the state is removed without any request, so the service lists
// no device. With the endpoint moved to a closed port, sign-out still succeeds and removes the
// login. geraete() still asks the real service through basis(), which shows the device remains
// active.
TEST_F(Befehle, AbmeldenOhneLoginOderOhneDienstEntferntDieAnmeldung) {
  // Without a login: no request, the stored entry goes all the same.
  ASSERT_TRUE(api::anmeldung_speichern({"alt", "t", "n", "f", "g"}));
  auto r = aufrufen(shell, "abmelden");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_TRUE(geraete().empty());

  // The service unreachable: the login is removed once the request has failed.
  anmelden_als_anna();
  gegenstellen("https://127.0.0.1:" + std::to_string(testhilfe::freier_port()));
  r = aufrufen(shell, "abmelden");
  EXPECT_TRUE(r.ok) << r.wert;
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.anmeldung.has_value(); }));
  EXPECT_EQ(geraete()[0]["aktiv"], true) << "the service never heard of it";
}

// Needs root for the mount. Setup stores the letter in upper case, writes autostart, sets both
// connection flags and raises one event. Both the mounted current letter R and C are then refused
// with the upper-case letter in the text, the empty letter is refused, and none of them change
// anything. An autostart entry that cannot be written still lets setup succeed with letter S.
TEST_F(Befehle, EinrichtenMitTreiber) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  anmelden_als_anna();
  shell.vergessen();
  auto r = aufrufen(shell, "einrichten", {{"buchstabe", "r"}, {"autostart", true}});
  ASSERT_TRUE(r.ok) << r.wert;
  EXPECT_EQ(testhilfe::datei_lesen(einstellungen()), R"({"buchstabe":"R"})");
  EXPECT_TRUE(fs::exists(autostart_datei()));
  zustand->mit([](nimbo::Zustand& z) {
    EXPECT_EQ(z.buchstabe, 'R');
    EXPECT_TRUE(z.soll_verbunden);
    EXPECT_TRUE(z.neu_verbinden);
  });
  EXPECT_EQ(ereignisse(), std::vector<std::string>{"zustand"});

  // The letter the drive is mounted on counts as taken, current or not.
  Belegt r_belegt('R');
  ASSERT_TRUE(r_belegt.ok);
  shell.vergessen();
  for (const char* b : {"R", "c"}) {
    auto belegt = aufrufen(shell, "einrichten", {{"buchstabe", b}, {"autostart", false}});
    EXPECT_EQ(belegt.wert, fmt::format("Laufwerk {}: ist belegt. Bitte einen anderen Buchstaben wählen.",
                                       char(std::toupper(b[0]))));
  }
  EXPECT_EQ(aufrufen(shell, "einrichten", {{"buchstabe", ""}, {"autostart", false}}).wert, "Kein Buchstabe.");
  EXPECT_TRUE(ereignisse().empty());
  EXPECT_TRUE(fs::exists(autostart_datei()));

  // An autostart entry that cannot be written does not fail the setup.
  fs::remove_all(autostart_datei().parent_path());
  testhilfe::datei_schreiben(autostart_datei().parent_path(), "kein Ordner");
  r = aufrufen(shell, "einrichten", {{"buchstabe", "S"}, {"autostart", true}});
  EXPECT_TRUE(r.ok) << r.wert;
  EXPECT_EQ(testhilfe::datei_lesen(einstellungen()), R"({"buchstabe":"S"})");
}

// With no driver present, setup runs the installer against the local package, and the call's
// refusal must be exactly the error that same installer gives when called directly. Nothing is
// saved, no flag is set and no event is raised.
TEST_F(Befehle, EinrichtenOhneTreiberMitGescheiterterInstallationSpeichertNichts) {
  treiber(false);
  auto r = aufrufen(shell, "einrichten", {{"buchstabe", "q"}, {"autostart", true}});
  EXPECT_FALSE(r.ok);
  // The real installer's sentence after the download and digest check of the local package.
  const auto erwartet = nimbo::system::winfsp_installieren_von(paket.url(), pruefsumme);
  ASSERT_FALSE(erwartet);
  EXPECT_EQ(r.wert, erwartet.error());
  EXPECT_FALSE(fs::exists(einstellungen()));
  EXPECT_FALSE(fs::exists(autostart_datei()));
  EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.soll_verbunden || z.neu_verbinden; }));
  EXPECT_TRUE(ereignisse().empty());
}

}  // namespace
