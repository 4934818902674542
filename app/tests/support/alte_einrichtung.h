#pragma once
// The older setup as the tests of every platform lay it out and take it over: its folder (with a cache
// and the companion) and its autostart entry, taken over into the new cache folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "system/system.h"

namespace testhilfe {

inline const std::string alt_uebernommen = "info nimbo_drive_lib::system: [alt] Zwischenspeicher uebernommen";
inline const std::string alt_entfernt =
    "info nimbo_drive_lib::system: [alt] Einrichtung aus der .cmd entfernt";

struct AlteEinrichtung {
  std::filesystem::path alt;           // the old folder
  std::filesystem::path verknuepfung;  // the old autostart entry
  std::filesystem::path neu;           // the new cache folder
  std::string begleiter;               // the companion's file name in the old folder

  // The cases every platform shares, from a state without the old folder and entry: the old cache moves,
  // an existing new cache is left alone, and a move that fails (the new cache's parent is a file in
  // `tmp`; `eltern_fehler` is the system's code for it) keeps the old folder, with "cache/bleibt.txt" in
  // it, after the call.
  void gemeinsame_faelle(const std::filesystem::path& tmp, int eltern_fehler) const {
    namespace fs = std::filesystem;
    namespace sys = nimbo::system;
    using ::testing::ElementsAre;
    {  // The old cache moves, its new folder's parents made; entry and old folder go.
      datei_schreiben(alt / "cache" / "vfs" / "datei.txt", "daten des Nutzers");
      datei_schreiben(alt / begleiter, "alt");
      datei_schreiben(verknuepfung, "x");
      EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
      LogMitschnitt log;
      sys::alte_einrichtung_uebernehmen(neu);
      EXPECT_EQ(datei_lesen(neu / "vfs" / "datei.txt"), "daten des Nutzers");
      EXPECT_FALSE(fs::exists(alt));
      EXPECT_FALSE(fs::exists(verknuepfung));
      EXPECT_THAT(log.zeilen(), ElementsAre(alt_uebernommen, alt_entfernt));
      EXPECT_FALSE(sys::alte_einrichtung_vorhanden());
    }
    {  // Both caches exist: the new one is left alone, the old goes with its folder.
      datei_schreiben(alt / "cache" / "alt.txt", "alt");
      LogMitschnitt log;
      sys::alte_einrichtung_uebernehmen(neu);
      EXPECT_EQ(datei_lesen(neu / "vfs" / "datei.txt"), "daten des Nutzers");
      EXPECT_FALSE(fs::exists(neu / "alt.txt"));
      EXPECT_FALSE(fs::exists(alt));
      EXPECT_THAT(log.zeilen(), ElementsAre(alt_entfernt));
    }
    {  // The move fails: the warn line carries the system's text and no closing line follows; the entry is
       // gone, the folder stays.
      datei_schreiben(alt / "cache" / "bleibt.txt", "bleibt");
      datei_schreiben(verknuepfung, "x");
      datei_schreiben(tmp / "datei", "kein Ordner");
      LogMitschnitt log;
      sys::alte_einrichtung_uebernehmen(tmp / "datei" / "cache");
      EXPECT_FALSE(fs::exists(verknuepfung));
      EXPECT_EQ(datei_lesen(alt / "cache" / "bleibt.txt"), "bleibt");
      ASSERT_EQ(log.zeilen().size(), 1u);
      EXPECT_THAT(log.zeilen()[0],
                  ::testing::MatchesRegex("warning nimbo_drive_lib::system: \\[alt\\] Zwischenspeicher nicht "
                                          "uebernommen \\(.+ \\(os error " +
                                          std::to_string(eltern_fehler) + "\\)\\), alter Ordner bleibt"));
      EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    }
  }
};

}  // namespace testhilfe
