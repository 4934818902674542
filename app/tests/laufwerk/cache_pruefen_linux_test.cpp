// The cache check before a start against the real companion: each case makes its cache state with a real
// run (a file written into the drive and sent), damages the note as a kill does, sets the share's file as
// the case needs and starts again through rclone_starten_bei. The peers are those of
// echtes_laufwerk_linux.h.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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

void loch(const fs::path& datei, std::size_t pos, std::size_t laenge) {
  const int fd = ::open(datei.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(pos), off_t(laenge)), 0);
  ::close(fd);
}

void schreiben_bei(const fs::path& datei, std::size_t pos, const std::string& daten) {
  const int fd = ::open(datei.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, daten.data(), daten.size(), off_t(pos)), ssize_t(daten.size()));
  ::close(fd);
}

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
    {"TeilGelesenTeilGeaendert", 4 * MiB,
     [](const Zustand& z, const std::string& gesendet) {
       // Only the first MiB was read into the cache, 64 KiB at 2 MiB were written over locally.
       loch(z.daten, MiB, MiB);
       loch(z.daten, 2 * MiB + 64 * 1024, 2 * MiB - 64 * 1024);
       const auto aenderung = zufallsdaten(64 * 1024, 99);
       schreiben_bei(z.daten, 2 * MiB, aenderung);
       testhilfe::datei_schreiben(z.notiz, kVeralteteNotiz);
       auto erwartet = gesendet;
       erwartet.replace(2 * MiB, aenderung.size(), aenderung);
       return erwartet;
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

class CachePruefen : public EchtesLaufwerk, public ::testing::WithParamInterface<Fall> {
 protected:
  CachePruefen() : EchtesLaufwerk("off") {}

  // No drive thread and no stored login here: the credential store stays untouched.
  void TearDown() override {
    if (prozess) laufwerk::rclone_stoppen(*prozess);
    unsetenv("RCLONE_BWLIMIT");
    unsetenv("RCLONE_CA_CERT");
  }

  void hochfahren(const api::Anmeldung& login) {
    auto p = laufwerk::rclone_starten_bei(dav_host(), pfade(), login, 'Q', std::nullopt);
    ASSERT_TRUE(p) << p.error();
    prozess = std::move(*p);
    ASSERT_TRUE(testhilfe::warte_bis([] { return nimbo::system::buchstabe_belegt('Q'); }, 60s))
        << testhilfe::lesen_was_geht(ordner / "rclone.log");
  }
  void herunterfahren() {
    laufwerk::rclone_stoppen(*prozess);
    prozess.reset();
  }

  std::string zeilen() {
    std::string text;
    for (const auto& z : log.zeilen()) text += z + "\n";
    return text;
  }

  std::optional<laufwerk::RcloneProzess> prozess;
};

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

INSTANTIATE_TEST_SUITE_P(Faelle, CachePruefen, ::testing::ValuesIn(kFaelle),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
