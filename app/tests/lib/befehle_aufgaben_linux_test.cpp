// "Cache leeren" with the drive thread and the real companion. The companion's counter knows only its
// upload queue, which it fills at a file's last close and empties at the next first write: it says 0 for
// a file still open for writing and for a queued file opened again and written, while their notes say
// dirty. And the deletion comes after the companion has ended, so a file saved after the call was
// accepted must keep the cache. The peers are those of laufwerk/echtes_laufwerk_linux.h; the shell is
// the stand-in of support/shell_stellvertreter.h. Long (label "lang").

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <utility>

#include "laufwerk/echtes_laufwerk_linux.h"
#include "lib/aufrufen.h"
#include "lib/kern.h"
#include "support/shell_stellvertreter.h"

namespace {

using namespace echtes_laufwerk;
using testhilfe::zufallsdaten;

const std::string kBitteWarten = "Es werden noch Dateien hochgeladen. Bitte warten.";

class CacheLeeren : public EchtesLaufwerk {
 protected:
  // Uploads slow enough that a closed file stays in the companion's queue for seconds.
  CacheLeeren() : EchtesLaufwerk("2M") {}

  void SetUp() override {
    EchtesLaufwerk::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    starten(anmelden(basis));
    ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s)) << phase_und_meldung();
    // The calls reach the drive thread's record; the stand-in's local data folder holds that thread's cache.
    shell.verwalten(
        std::make_shared<nimbo::App>(nimbo::App{ordner / "konfig" / "einstellungen.json", zustand}));
    // The calls judge the cache by the share the drive thread's companion is given.
    shell.verwalten(std::make_shared<nimbo::Gegenstellen>(nimbo::Gegenstellen{basis, {}, dav_host()}));
  }

  std::pair<bool, shell::Json> aufrufen(const std::string& name) {
    return testhilfe::aufrufen_und_warten(shell, name);
  }

  // Where the companion keeps the file's data and its note (empty while it has none).
  std::pair<fs::path, fs::path> im_cache(const std::string& name) {
    const auto cache = pfade().cache_ordner;
    std::error_code f;
    for (fs::directory_iterator e(cache / "vfsMeta", f), ende; !f && e != ende; e.increment(f))
      if (fs::exists(e->path() / name))
        return {cache / "vfs" / e->path().filename() / name, e->path() / name};
    return {};
  }
  bool notiz_dirty(const std::string& name) {
    const auto notiz = im_cache(name).second;
    return !notiz.empty() && testhilfe::lesen_was_geht(notiz).find("\"Dirty\": true") != std::string::npos;
  }
  std::uint64_t uploads() {
    return mit([](nimbo::Zustand& z) { return z.uploads; });
  }
  bool auf_der_freigabe(const std::string& name, const std::string& daten) {
    return testhilfe::lesen_was_geht(freigabe / "tekta" / name) == daten;
  }

  testhilfe::ShellStellvertreter shell{ordner.pfad()};
};

TEST_F(CacheLeeren, DerZaehlerSagtNullDieNotizDirtyDasLeerenAbgelehntUndDieDateiKommtAn) {
  struct Fall {
    const char* name;
    bool eingereiht;  // written whole and queued before it is opened again
  };
  for (const auto& fall : {Fall{"offen.bin", false}, Fall{"wieder.bin", true}}) {
    SCOPED_TRACE(fall.name);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return uploads() == 0; }, 60s));
    auto daten = zufallsdaten(8 << 20, fall.eingereiht ? 2 : 1);
    if (fall.eingereiht) {
      testhilfe::datei_schreiben(q / fall.name, daten);
      ASSERT_TRUE(testhilfe::warte_bis([&] { return uploads() == 1; }, 30s)) << phase_und_meldung();
    }
    {
      std::fstream aus(q / fall.name, std::ios::binary | std::ios::in | std::ios::out |
                                          (fall.eingereiht ? std::ios::openmode{} : std::ios::trunc));
      ASSERT_TRUE(aus);
      const auto neu = fall.eingereiht ? zufallsdaten(64 << 10, 3) : daten;
      aus.write(neu.data(), std::streamsize(neu.size()));
      aus.flush();
      daten.replace(0, neu.size(), neu);
      // Dirty in its note from the first write on, and not in the companion's counter.
      ASSERT_TRUE(testhilfe::warte_bis([&] { return notiz_dirty(fall.name); }, 30s));
      ASSERT_TRUE(testhilfe::warte_bis([&] { return uploads() == 0; }, 30s));

      const auto [ok, wert] = aufrufen("cache_leeren");
      EXPECT_FALSE(ok);
      EXPECT_EQ(wert, kBitteWarten);
      EXPECT_FALSE(mit([](nimbo::Zustand& z) { return z.cache_leeren; }));
      EXPECT_FALSE(auf_der_freigabe(fall.name, daten));
    }
    // Closed: the companion sends it as it stands.
    EXPECT_TRUE(testhilfe::warte_bis([&] { return auf_der_freigabe(fall.name, daten); }, 120s))
        << testhilfe::lesen_was_geht(freigabe / "tekta" / fall.name).size() << " Bytes auf der Freigabe\n"
        << phase_und_meldung();
  }
  EXPECT_FALSE(log.enthaelt("Zwischenspeicher geleert"));
}

TEST_F(CacheLeeren, EineNachDerAnnahmeGespeicherteDateiBehaeltDenCache) {
  // The drive thread held before it reads the call's flag; the call finds nothing unsent.
  ASSERT_TRUE(uhr.anhalten());
  const auto [ok, wert] = aufrufen("cache_leeren");
  ASSERT_TRUE(ok) << wert;
  // A file saved meanwhile, and the share gone so that it stays unsent however long the stop takes.
  const auto daten = zufallsdaten(1 << 20, 4);
  testhilfe::datei_schreiben(q / "spaet.bin", daten);
  dav->beenden();
  ASSERT_TRUE(testhilfe::warte_bis([&] { return notiz_dirty("spaet.bin"); }, 30s));
  uhr.weiter();

  ASSERT_TRUE(testhilfe::warte_bis(
      [&] {
        return log.enthaelt("Zwischenspeicher geleert") || log.enthaelt("Zwischenspeicher nicht geleert");
      },
      60s))
      << phase_und_meldung();
  EXPECT_TRUE(log.enthaelt(
      "warning nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher nicht geleert: 1 ungesendete "
      "Datei"))
      << phase_und_meldung();
  EXPECT_FALSE(log.enthaelt("Zwischenspeicher geleert"));
  const auto [datei, notiz] = im_cache("spaet.bin");
  EXPECT_TRUE(testhilfe::lesen_was_geht(datei) == daten) << datei;

  // The companion runs again and sends the file once the share is back.
  ASSERT_NO_FATAL_FAILURE(freigabe_starten());
  EXPECT_TRUE(testhilfe::warte_bis([&] { return auf_der_freigabe("spaet.bin", daten); }, 120s))
      << phase_und_meldung() << "\n"
      << testhilfe::lesen_was_geht(ordner / "rclone.log");
}

}  // namespace
