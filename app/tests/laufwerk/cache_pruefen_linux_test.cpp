// The cache check before a start against the real companion: each case makes its cache state with a real
// run (a file written into the drive and sent), damages the note as a kill does, sets the share's file as
// the case needs and starts again through rclone_starten_bei. The peers are those of
// echtes_laufwerk_linux.h.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "laufwerk/echtes_laufwerk_linux.h"
#include "laufwerk/intern.h"
#include "support/freigabe_linux.h"

namespace {

using namespace echtes_laufwerk;
using testhilfe::zufallsdaten;

constexpr std::size_t MiB = 1 << 20;

// The stale note a kill leaves while a file is open: dirty, its size and ranges not yet written.
constexpr const char* kVeralteteNotiz =
    R"({"ModTime":"2026-01-05T10:00:00Z","ATime":"2026-01-05T10:00:00Z","Size":0,"Rs":null,"Fingerprint":"","Dirty":true})";

struct Zustand {
  fs::path daten, notiz, freigabe_datei, gerettet;
};

struct Fall {
  const char* name;
  std::size_t groesse;
  // Damages the cache and sets the share's file; returns the bytes the share must hold after the start.
  std::function<std::string(const Zustand&, const std::string& gesendet)> beschaedigen;
  // The bytes a rescue copy must hold, when the case needs one.
  std::function<std::string(const std::string& gesendet)> gerettet;
};

void kuerzen(const fs::path& datei, std::size_t laenge) { fs::resize_file(datei, laenge); }

const Fall kFaelle[] = {
    {"UngesendetLeereNotiz", 3 * MiB,
     [](const Zustand& z, const std::string& gesendet) {
       fs::remove(z.freigabe_datei);
       kuerzen(z.notiz, 0);
       return gesendet;
     },
     nullptr},
    {"UngesendetAbgeschnitteneNotiz", 3 * MiB,
     [](const Zustand& z, const std::string& gesendet) {
       fs::remove(z.freigabe_datei);
       kuerzen(z.notiz, fs::file_size(z.notiz) / 2);
       return gesendet;
     },
     nullptr},
    {"VeralteteNotizTeilAufDerFreigabe", 12 * MiB,
     [](const Zustand& z, const std::string& gesendet) {
       testhilfe::datei_schreiben(z.notiz, kVeralteteNotiz);
       kuerzen(z.freigabe_datei, 6'320'128);
       return gesendet;
     },
     nullptr},
    {"SauberLeereNotizFreigabeNeuer", 2 * MiB,
     [](const Zustand& z, const std::string&) {
       const auto neuer = zufallsdaten(2 * MiB + 17, 55);
       testhilfe::datei_schreiben(z.freigabe_datei, neuer);
       kuerzen(z.notiz, 0);
       return neuer;
     },
     [](const std::string& gesendet) { return gesendet; }},
};

void PrintTo(const Fall& fall, std::ostream* aus) { *aus << fall.name; }

class CachePruefen : public EigenerBegleiter, public ::testing::WithParamInterface<Fall> {};

TEST_P(CachePruefen, NachDemNeustartHaeltDieFreigabeDieRichtigenBytes) {
  const auto& fall = GetParam();
  const auto login = anmelden(basis);
  const std::string name = "Übersicht 1.bin";
  const auto gesendet = zufallsdaten(fall.groesse, 3);

  // A real run leaves the file sent and its note clean.
  ASSERT_NO_FATAL_FAILURE(hochfahren(login));
  testhilfe::datei_schreiben(q / name, gesendet);
  const auto cache = pfade().cache_ordner;
  Zustand z;
  z.freigabe_datei = freigabe / "tekta" / name;
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] {
        std::error_code f;
        for (const auto& e : fs::directory_iterator(cache / "vfsMeta", f)) z.notiz = e.path() / name;
        return testhilfe::lesen_was_geht(z.freigabe_datei) == gesendet &&
               testhilfe::lesen_was_geht(z.notiz).find("\"Dirty\": false") != std::string::npos;
      },
      60s))
      << testhilfe::lesen_was_geht(ordner / "rclone.log");
  herunterfahren();
  z.daten = cache / "vfs" / z.notiz.parent_path().filename() / name;
  z.gerettet = ordner / "daten" / "gerettet" / name;
  ASSERT_EQ(testhilfe::lesen_was_geht(z.daten), gesendet);

  std::string erwartet;
  ASSERT_NO_FATAL_FAILURE(erwartet = fall.beschaedigen(z, gesendet));
  // The share's server holds its listing for minutes: started anew, it sees the file as the case left it.
  dav->beenden();
  ASSERT_NO_FATAL_FAILURE(freigabe_starten());

  ASSERT_NO_FATAL_FAILURE(hochfahren(login));
  EXPECT_TRUE(
      testhilfe::warte_bis([&] { return testhilfe::lesen_was_geht(z.freigabe_datei) == erwartet; }, 60s))
      << "die Freigabe hält " << testhilfe::lesen_was_geht(z.freigabe_datei).size() << " statt "
      << erwartet.size() << " Bytes\n"
      << zeilen() << "\n"
      << testhilfe::lesen_was_geht(ordner / "rclone.log");
  EXPECT_TRUE(testhilfe::warte_bis([&] { return testhilfe::lesen_was_geht(q / name) == erwartet; }, 60s));
  if (fall.gerettet) {
    EXPECT_EQ(testhilfe::lesen_was_geht(z.gerettet), fall.gerettet(gesendet)) << "Rettungskopie";
    EXPECT_TRUE(log.enthaelt("[laufwerk] Cache: " + name + " gerettet nach"));
  } else {
    EXPECT_FALSE(fs::exists(z.gerettet));
  }
}

// On Windows the companion keeps "a:b.bin" in its cache as "a：b.bin" (its stand-in for ':'), and the
// share answers 404 for that name while it holds "a:b.bin", newer than the cache. The check must not take
// that 404 for unsent work (which would send the stale copy over the share's file); it keeps a copy and
// asks nothing. The rule is the same on both systems, so it is shown here with the real share.
TEST(CachePruefenOhneBegleiter, ANameWithTheCompanionsStandInsIsRescuedNotSentAgain) {
  testhilfe::TempOrdner ordner;
  testhilfe::CaVertrauen vertrauen;
  testhilfe::LogMitschnitt log;
  const api::Anmeldung login{"m.muster", kToken, "Max Muster", "Muster GmbH", "PC"};
  fs::create_directories(ordner / "freigabe" / "tekta");
  testhilfe::datei_schreiben(ordner / "freigabe" / "tekta" / "a:b.bin", "neuer auf der Freigabe");
  testhilfe::Freigabe freigabe(
      {testhilfe::Freigabeserver::rclone, ordner / "freigabe", 0, login.benutzer, login.token});

  const laufwerk::Pfade pfade{ordner / "rclone", ordner / "daten" / "cache", ordner / "rclone.log",
                              ordner / "daten" / "rclone.conf"};
  const std::string name = "a\uff1ab.bin";
  const auto daten = pfade.cache_ordner / "vfs" / "nimbodrive{Ab3-_}" / name;
  const auto notiz = pfade.cache_ordner / "vfsMeta" / "nimbodrive{Ab3-_}" / name;
  testhilfe::datei_schreiben(daten, "alter Stand im Cache");
  testhilfe::datei_schreiben(notiz, "");

  laufwerk::cache_pruefen("127.0.0.1:" + std::to_string(freigabe.port()), pfade, login, "nimbodrive{Ab3-_}");

  EXPECT_EQ(testhilfe::lesen_was_geht(notiz), "") << "the note was made a pending upload";
  EXPECT_EQ(testhilfe::lesen_was_geht(ordner / "daten" / "gerettet" / name), "alter Stand im Cache");
  EXPECT_TRUE(log.enthaelt("[laufwerk] Cache: " + name + " gerettet nach"));
  EXPECT_EQ(testhilfe::lesen_was_geht(ordner / "freigabe" / "tekta" / "a:b.bin"), "neuer auf der Freigabe");
}

// The same check after a real stop or kill of the companion while a program holds a file open on the
// drive: the cache holds exactly what the companion left. Each case may accept more than one outcome
// (where it is the companion's timing that decides whether a write reached its note), but in each the
// share never holds a zero where it had data and the local bytes are on the share or in the rescue folder.
struct Erwartung {
  std::string freigabe;
  std::optional<std::string> gerettet;  // none: no rescue copy
};

class NachAbbruch;
struct AbbruchFall {
  const char* name;
  // Works through the drive, ends the companion and sets the share; the outcomes allowed.
  std::function<std::vector<Erwartung>(NachAbbruch&)> ablauf;
  bool ramfs = false;
};

class NachAbbruch : public EigenerBegleiter, public ::testing::WithParamInterface<AbbruchFall> {
 public:
  const std::string name = "protokoll.csv";

  void TearDown() override {
    if (offen >= 0) ::close(offen);
    EigenerBegleiter::TearDown();
    if (ramfs) ::umount2(pfade().cache_ordner.c_str(), MNT_DETACH);
  }

  fs::path auf_der_freigabe() const { return freigabe / "tekta" / name; }
  fs::path auf_dem_laufwerk() const { return q / name; }
  fs::path gerettet() const { return ordner / "daten" / "gerettet" / name; }
  // The companion's data file of the case's file, in whichever folder it keeps its remote, and its note.
  fs::path im_cache(const char* teil = "vfs") const {
    std::error_code f;
    for (const auto& e : fs::directory_iterator(pfade().cache_ordner / teil, f)) return e.path() / name;
    return {};
  }
  fs::path notiz_im_cache() const { return im_cache("vfsMeta"); }

  // The share holds the file; its first MiB read into the cache, then the file opened for writing.
  std::string angelesen_und_offen(std::size_t groesse, unsigned saat) {
    auto alt = zufallsdaten(groesse, saat);
    testhilfe::datei_schreiben(auf_der_freigabe(), alt);
    hochfahren();
    anlesen(MiB);
    oeffnen(O_RDWR);
    return alt;
  }

  void hochfahren() { EigenerBegleiter::hochfahren(login); }

  // Opens the file on the drive; it stays open until the companion has ended.
  void oeffnen(int flags) {
    offen = ::open(auf_dem_laufwerk().c_str(), flags | O_CLOEXEC);
    ASSERT_GE(offen, 0) << std::strerror(errno);
  }
  void schreiben(std::size_t pos, const std::string& daten) {
    ASSERT_EQ(::pwrite(offen, daten.data(), daten.size(), off_t(pos)), ssize_t(daten.size()))
        << std::strerror(errno);
  }
  // Reads the first bytes into the cache and closes the file: its note then names them.
  void anlesen(std::size_t laenge) {
    const int fd = ::open(auf_dem_laufwerk().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);  // no read-ahead past what is asked
    std::string puffer(laenge, '\0');
    EXPECT_EQ(::pread(fd, puffer.data(), laenge, 0), ssize_t(laenge));
    ::close(fd);
  }

  // The companion ended by the signal while the file is open (SIGTERM: it cannot unmount, "busy", and
  // ends all the same); the dead mount detached, as the drive thread does, and only then the file closed.
  void beenden(int signal) {
    const auto pid = pid_t(laufwerk::rclone_pid(*prozess));
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return laufwerk::rclone_beendet(*prozess).has_value(); }, 30s));
    prozess.reset();
    ASSERT_TRUE(testhilfe::warte_bis([&] {
      laufwerk::tote_einbindung_abhaengen(q);
      return !nimbo::system::buchstabe_belegt('Q');
    }));
    if (offen >= 0) ::close(offen);
    offen = -1;
  }

  // The share's file set as a colleague leaves it; the share's server started anew, since it holds its
  // listing for minutes.
  void freigabe_setzen(const std::string& inhalt) {
    testhilfe::datei_schreiben(auf_der_freigabe(), inhalt);
    dav->beenden();
    ASSERT_NO_FATAL_FAILURE(freigabe_starten());
  }

  void freigabe_fort() { dav->beenden(); }
  void freigabe_zurueck() { ASSERT_NO_FATAL_FAILURE(freigabe_starten()); }

  api::Anmeldung login;
  int offen = -1;
  bool ramfs = false;
};

// Large enough that reading its first MiB leaves most of it uncached (the companion fetches ahead).
constexpr std::size_t kGross = 32 * MiB;

std::string mit(std::string basis, std::size_t pos, const std::string& teil) {
  if (basis.size() < pos + teil.size()) basis.resize(pos + teil.size(), '\0');
  basis.replace(pos, teil.size(), teil);
  return basis;
}

// The file as the kill left it in the cache: what a rescue must hold.
std::string im_cache(const NachAbbruch& t) { return testhilfe::lesen_was_geht(t.im_cache()); }

// A line appended to a log the share holds, unread, the file still open when the companion ends.
std::vector<Erwartung> anhaengen(NachAbbruch& t, int signal) {
  const auto alt = zufallsdaten(1'000'050, 11);
  const auto zeile = std::string(99, 'z') + "\n";
  testhilfe::datei_schreiben(t.auf_der_freigabe(), alt);
  t.hochfahren();
  t.oeffnen(O_WRONLY | O_APPEND);
  t.schreiben(alt.size(), zeile);
  t.beenden(signal);
  return {{alt + zeile, std::nullopt}};
}

// A partly read share file changed locally and then changed on the share by someone else: the share's
// new file stays, the local bytes go to the rescue folder.
std::vector<Erwartung> fremd_geaendert(NachAbbruch& t, std::size_t neu_groesse) {
  const auto alt = t.angelesen_und_offen(kGross, 12);
  t.schreiben(kGross / 2, zufallsdaten(64 * 1024, 13));
  t.beenden(SIGKILL);
  const auto lokal = im_cache(t);
  const auto kollege = zufallsdaten(neu_groesse, 14);
  t.freigabe_setzen(kollege);
  return {{kollege, lokal}};
}

const AbbruchFall kAbbrueche[] = {
    {"AnhaengenSigterm", [](NachAbbruch& t) { return anhaengen(t, SIGTERM); }},
    {"AnhaengenSigkill", [](NachAbbruch& t) { return anhaengen(t, SIGKILL); }},
    {"UeberschreibenWieEinKopierprogramm",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       testhilfe::datei_schreiben(t.auf_der_freigabe(), zufallsdaten(4 * MiB, 21));
       t.hochfahren();
       t.oeffnen(O_WRONLY | O_TRUNC);
       EXPECT_EQ(::ftruncate(t.offen, off_t(8 * MiB)), 0);
       const auto neu = zufallsdaten(2 * MiB, 22);
       t.schreiben(0, neu);
       t.beenden(SIGKILL);
       return {{mit(std::string(8 * MiB, '\0'), 0, neu), std::nullopt}};
     }},
    {"KollegeKuerzt", [](NachAbbruch& t) { return fremd_geaendert(t, MiB + MiB / 2); }},
    {"KollegeVerlaengert", [](NachAbbruch& t) { return fremd_geaendert(t, kGross + 5 * MiB); }},
    {"NachDemErstenSchreibenVerlaengert",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       const auto alt = zufallsdaten(MiB, 31);
       testhilfe::datei_schreiben(t.auf_der_freigabe(), alt);
       t.hochfahren();
       t.oeffnen(O_RDWR);
       const auto vorn = zufallsdaten(4096, 32), weit = zufallsdaten(4096, 33);
       t.schreiben(0, vorn);
       EXPECT_EQ(::ftruncate(t.offen, off_t(3 * MiB)), 0);
       t.schreiben(2 * MiB, weit);
       t.beenden(SIGKILL);
       return {{mit(mit(mit(alt, 0, vorn), 3 * MiB - 1, std::string(1, '\0')), 2 * MiB, weit), std::nullopt}};
     }},
    {"ZweiteAenderungImSelbenBlock",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       const auto alt = t.angelesen_und_offen(kGross, 41);
       // Unaligned, both in one block: the note records the first write only.
       t.schreiben(kGross / 2 + 1000, std::string(100, 'a'));
       t.schreiben(kGross / 2 + 3000, std::string(100, 'b'));
       t.beenden(SIGKILL);
       return {{alt, im_cache(t)}};
     }},
    {"NurDieErsteAenderung",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       const auto alt = t.angelesen_und_offen(kGross, 41);
       t.schreiben(kGross / 2 + 1000, std::string(100, 'a'));
       t.beenden(SIGKILL);
       return {{mit(alt, kGross / 2 + 1000, std::string(100, 'a')), std::nullopt}};
     }},
    {"StartOhneFreigabe",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       const auto alt = t.angelesen_und_offen(kGross, 51);
       t.schreiben(kGross / 2, zufallsdaten(4096, 52));
       t.beenden(SIGKILL);
       const auto lokal = im_cache(t);
       // The start comes while the share is away (a laptop booting offline); it is back afterwards.
       t.freigabe_fort();
       t.hochfahren();
       t.freigabe_zurueck();
       return {{alt, lokal}};
     }},
    // A clean file as a normal stop leaves it is not touched, though its note may still lack what was
    // read: the stop can come before the companion has handled the file's release.
    {"GelesenUndNormalBeendet",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       const auto alt = zufallsdaten(kGross, 81);
       testhilfe::datei_schreiben(t.auf_der_freigabe(), alt);
       t.hochfahren();
       t.anlesen(MiB);
       t.beenden(SIGTERM);
       return {{alt, std::nullopt}};
     }},
    {"RamfsMeldetLoecherAlsDaten",
     [](NachAbbruch& t) -> std::vector<Erwartung> {
       const auto alt = t.angelesen_und_offen(16 * MiB, 61);
       const auto aenderung = zufallsdaten(64 * 1024, 62);
       t.schreiben(4 * MiB, aenderung);
       t.beenden(SIGKILL);
       // Whether all of the write reached the note is the companion's timing: sent, or kept aside.
       return {{mit(alt, 4 * MiB, aenderung), std::nullopt}, {alt, im_cache(t)}};
     },
     true},
};

void PrintTo(const AbbruchFall& fall, std::ostream* aus) { *aus << fall.name; }

TEST_P(NachAbbruch, DasLaufwerkKommtHochUndDieFreigabeHaeltKeineNullen) {
  const auto& fall = GetParam();
  if (IsSkipped()) return;
  login = anmelden(basis);
  if (fall.ramfs) {
    fs::create_directories(pfade().cache_ordner);
    if (::mount("ramfs", pfade().cache_ordner.c_str(), "ramfs", 0, nullptr) != 0)
      GTEST_SKIP() << "ramfs lässt sich nicht einhängen: " << std::strerror(errno);
    ramfs = true;
  }
  std::vector<Erwartung> erlaubt;
  ASSERT_NO_FATAL_FAILURE(erlaubt = fall.ablauf(*this));
  // The note as the end left it, for a failed wait.
  const auto notiz_vorher = testhilfe::lesen_was_geht(notiz_im_cache());
  if (!prozess) {
    ASSERT_NO_FATAL_FAILURE(hochfahren());
  }

  const auto getroffen = [&]() -> const Erwartung* {
    const auto jetzt = testhilfe::lesen_was_geht(auf_der_freigabe());
    const bool kopie = fs::exists(gerettet());
    for (const auto& e : erlaubt)
      if (jetzt == e.freigabe && kopie == e.gerettet.has_value() &&
          (!kopie || testhilfe::lesen_was_geht(gerettet()) == *e.gerettet))
        return &e;
    return nullptr;
  };
  ASSERT_TRUE(testhilfe::warte_bis([&] { return getroffen() != nullptr; }, 60s))
      << "die Freigabe hält " << testhilfe::lesen_was_geht(auf_der_freigabe()).size()
      << " Bytes, Rettungskopie: " << (fs::exists(gerettet()) ? "ja" : "nein")
      << "\nNotiz vorher: " << notiz_vorher << "\n"
      << zeilen() << "\n"
      << testhilfe::lesen_was_geht(ordner / "rclone.log");
  const auto& e = *getroffen();
  // What the drive shows is what the share holds; a rescued file has left the cache.
  EXPECT_TRUE(
      testhilfe::warte_bis([&] { return testhilfe::lesen_was_geht(auf_dem_laufwerk()) == e.freigabe; }, 60s));
  if (e.gerettet) {
    EXPECT_TRUE(log.enthaelt("[laufwerk] Cache: " + name + " gerettet nach"));
  }
}

INSTANTIATE_TEST_SUITE_P(Faelle, NachAbbruch, ::testing::ValuesIn(kAbbrueche),
                         [](const auto& info) { return std::string(info.param.name); });

// A dirty, mostly unread 4 GiB file (a disk image, a video) whose share cannot be asked is taken out of
// the cache: by a rename, or where the rescue folder lies on another file system by a copy of its 8 MiB
// of data only. A copy that filled in the holes would write 4 GiB and hold the start for minutes.
TEST(CachePruefenOhneBegleiter, ARescueOfALargeSparseFileWritesOnlyItsData) {
  constexpr std::uint64_t GiB = 1ull << 30;
  for (const bool anderes_dateisystem : {false, true}) {
    SCOPED_TRACE(anderes_dateisystem ? "Rettungsordner auf einem tmpfs" : "Rettungsordner daneben");
    testhilfe::TempOrdner ordner;
    testhilfe::LogMitschnitt log;
    const laufwerk::Pfade pfade{ordner / "rclone", ordner / "daten" / "cache", ordner / "rclone.log",
                                ordner / "daten" / "rclone.conf"};
    const auto rettung = ordner / "daten" / "gerettet";
    fs::create_directories(rettung);
    if (anderes_dateisystem && ::mount("tmpfs", rettung.c_str(), "tmpfs", 0, "size=64m") != 0) {
      ADD_FAILURE() << "tmpfs lässt sich nicht einhängen: " << std::strerror(errno);
      continue;
    }
    const std::string name = "Abbild.img";
    const auto daten = pfade.cache_ordner / "vfs" / "nimbodrive{Ab3-_}" / name;
    const auto notiz = pfade.cache_ordner / "vfsMeta" / "nimbodrive{Ab3-_}" / name;
    fs::create_directories(daten.parent_path());
    const auto stueck = zufallsdaten(4 * MiB, 71);
    {
      const int fd = ::open(daten.c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t(4 * GiB)), 0);
      EXPECT_EQ(::pwrite(fd, stueck.data(), stueck.size(), 0), ssize_t(stueck.size()));
      EXPECT_EQ(::pwrite(fd, stueck.data(), stueck.size(), off_t(3 * GiB)), ssize_t(stueck.size()));
      ::close(fd);
    }
    testhilfe::datei_schreiben(
        notiz, R"({"ModTime":"2026-01-05T10:00:00Z","ATime":"2026-01-05T10:00:00Z","Size":4294967296,)"
               R"("Rs":[{"Pos":0,"Size":4194304},{"Pos":3221225472,"Size":4194304}],)"
               R"("Fingerprint":"4294967296","Dirty":true})");
    const api::Anmeldung login{"m.muster", kToken, "Max Muster", "Muster GmbH", "PC"};

    const auto beginn = std::chrono::steady_clock::now();
    // No share answers on this port: the missing ranges cannot be fetched, the file is kept aside.
    laufwerk::cache_pruefen("127.0.0.1:" + std::to_string(testhilfe::freier_port()), pfade, login,
                            "nimbodrive{Ab3-_}");
    const auto dauer = std::chrono::steady_clock::now() - beginn;

    const auto kopie = rettung / name;
    struct stat st {};
    ASSERT_EQ(::stat(kopie.c_str(), &st), 0) << "keine Rettungskopie";
    EXPECT_EQ(std::uint64_t(st.st_size), 4 * GiB);
    EXPECT_LE(std::uint64_t(st.st_blocks) * 512, 9 * MiB) << "the copy filled in the holes";
    EXPECT_LT(dauer, 30s);
    EXPECT_FALSE(fs::exists(daten));
    EXPECT_FALSE(fs::exists(notiz));
    {
      std::ifstream ein(kopie, std::ios::binary);
      std::string gelesen(stueck.size(), '\0');
      ein.seekg(std::streamoff(3 * GiB));
      ein.read(gelesen.data(), std::streamsize(gelesen.size()));
      EXPECT_EQ(gelesen, stueck);
    }
    EXPECT_TRUE(log.enthaelt("[laufwerk] Cache: " + name + " gerettet nach"));
    if (anderes_dateisystem) ::umount2(rettung.c_str(), MNT_DETACH);
  }
}

INSTANTIATE_TEST_SUITE_P(Faelle, CachePruefen, ::testing::ValuesIn(kFaelle),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
