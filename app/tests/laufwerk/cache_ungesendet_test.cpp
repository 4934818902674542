// The unsent files of the cache as its notes record them, and the deletion that refuses while there are
// any (Linux and Wine alike: the names hold letters outside ASCII).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"

namespace {

namespace fs = std::filesystem;

// A note as the companion writes it.
std::string notiz(bool dirty) {
  // Only the Dirty value differs between the two notes: the raw string stops right before it, and
  // the boolean and closing brace are appended. Size 5 matches the five bytes of data that paar
  // writes.
  return std::string(R"({
	"ModTime": "2026-12-17T10:38:07.597399064Z",
	"ATime": "2026-12-17T10:38:56.16166336Z",
	"Size": 5,
	"Rs": [
		{
			"Pos": 0,
			"Size": 5
		}
	],
	"Fingerprint": "5",
	"Dirty": )") +
         (dirty ? "true" : "false") + "\n}";
}

// The cache sits below a folder whose name holds a non-ASCII letter, so every case also runs path
// handling on such names.
class Cache : public ::testing::Test {
 protected:
  // A data file and its note at the same path below the remote's folders.
  void paar(const fs::path& relativ, const std::optional<std::string>& notiz_text,
            const std::string& remote = "nimbodrive{Ab3_-}") {
    // The data file is always written. The note is written only when one is given, so an empty
    // string leaves an empty note file while nullopt leaves none.
    testhilfe::datei_schreiben(cache / "vfs" / remote / relativ, "Daten");
    if (notiz_text) testhilfe::datei_schreiben(cache / "vfsMeta" / remote / relativ, *notiz_text);
  }

  // ordner must be declared before cache, because cache is initialised from ordner.pfad().
  testhilfe::TempOrdner ordner;
  const fs::path cache = ordner.pfad() / u8"Jürgen" / "cache";
};

TEST_F(Cache, CountsEveryDataFileWhoseNoteIsDirtyDamagedOrMissing) {
  const auto gross = [&](const fs::path& relativ) {
    paar(relativ, notiz(false));
    // 9 << 20 is 9437184 bytes. The file still begins with a clean note, so only its size makes
    // this data file count as unsent.
    fs::resize_file(cache / "vfsMeta" / "nimbodrive{Ab3_-}" / relativ, 9 << 20);  // over the read's bound
  };
  struct Fall {
    const char* name;
    std::function<void()> anlegen;
    std::uint64_t ungesendet;
  };
  // A note without its data file counts 0, so the count follows data files, not notes. Only remote
  // folders with the braced name count, but any such folder does.
  const Fall faelle[] = {
      {"clean", [&] { paar("a.txt", notiz(false)); }, 0},
      {"dirty", [&] { paar(fs::path(u8"Büro") / u8"Übersicht ü.txt", notiz(true)); }, 1},
      {"empty note", [&] { paar("a.txt", ""); }, 1},
      {"cut note", [&] { paar("a.txt", notiz(false).substr(0, 60)); }, 1},
      {"note too large to read", [&] { gross("a.txt"); }, 1},
      {"missing note", [&] { paar("a.txt", std::nullopt); }, 1},
      {"a folder where the note belongs",
       [&] {
         paar("a.txt", std::nullopt);
         // A directory where the note belongs is treated like a missing note.
         fs::create_directories(cache / "vfsMeta" / "nimbodrive{Ab3_-}" / "a.txt");
       },
       1},
      {"a note without its data file",
       [&] { testhilfe::datei_schreiben(cache / "vfsMeta" / "nimbodrive{Ab3_-}" / "a.txt", notiz(true)); },
       0},
      {"another remote's folder counts too",
       [&] {
         paar("a.txt", notiz(true), "nimbodrive{zzzzz}");
         paar("b.txt", notiz(true));
       },
       2},
      {"a folder not named after our remote", [&] { paar("a.txt", notiz(true), "anderes"); }, 0},
      {"many, some deep",
       [&] {
         // One dirty note, one missing and one clean give 2.
         paar("x/y/z/1.bin", notiz(true));
         paar("x/2.bin", std::nullopt);
         paar("x/3.bin", notiz(false));
       },
       2},
      {"no cache yet", [] {}, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Each case starts from nothing, so files from an earlier case never change the count.
    fs::remove_all(cache);
    f.anlegen();
    // "no cache yet" expects 0, not nullopt: a missing cache has nothing unsent, unlike an
    // unreadable one.
    EXPECT_EQ(laufwerk::ungesendete_dateien(cache), f.ungesendet);
  }
}

TEST_F(Cache, LinksAreNeitherFollowedNorTakenForNotes) {
  // Outside the cache: a dirty pair of files that no link may bring in.
  const auto draussen = ordner.pfad() / "draussen";
  testhilfe::datei_schreiben(draussen / "x.txt", "Daten");
  testhilfe::datei_schreiben(draussen / "notiz", notiz(false));
  // This first link is only a probe, so the test can skip where links cannot be made. The loop's
  // first remove_all deletes it.
  std::error_code f;
  fs::create_directories(cache / "vfs" / "nimbodrive{Ab3_-}");
  fs::create_directory_symlink(draussen, cache / "vfs" / "nimbodrive{Ab3_-}" / "ordner", f);
  if (f) GTEST_SKIP() << "no links here: " << f.message();

  struct Fall {
    const char* name;
    std::function<void()> anlegen;
    std::uint64_t ungesendet;
  };
  const auto meta = cache / "vfsMeta" / "nimbodrive{Ab3_-}";
  // A link is never followed into data, and a note reached through a link is never accepted. The
  // data file then counts as having no note, which gives 1.
  const Fall faelle[] = {
      {"a linked folder below the remote's",
       [&] {
         fs::create_directories(cache / "vfs" / "nimbodrive{Ab3_-}");
         fs::create_directory_symlink(draussen, cache / "vfs" / "nimbodrive{Ab3_-}" / "ordner");
       },
       0},
      {"a linked remote's folder",
       [&] {
         fs::create_directories(cache / "vfs");
         fs::create_directory_symlink(draussen, cache / "vfs" / "nimbodrive{L}");
       },
       0},
      {"a linked data file",
       [&] {
         fs::create_directories(cache / "vfs" / "nimbodrive{Ab3_-}");
         // The linked data file has a dirty note, yet the count stays 0, so a link is not taken
         // for a data file.
         fs::create_symlink(draussen / "x.txt", cache / "vfs" / "nimbodrive{Ab3_-}" / "x.txt");
         testhilfe::datei_schreiben(meta / "x.txt", notiz(true));
       },
       0},
      {"a clean note reached by a link",
       [&] {
         paar("x.txt", std::nullopt);
         fs::create_directories(meta);
         fs::create_symlink(draussen / "notiz", meta / "x.txt");
       },
       1},
      {"a note below a linked folder",
       [&] {
         paar("d/x.txt", std::nullopt);
         fs::create_directories(meta);
         fs::create_directory_symlink(draussen, meta / "d");
         // This overwrites the outside x.txt with a clean note, so following meta/d would find a
         // readable clean note. The expected 1 shows it is not read.
         fs::copy_file(draussen / "notiz", draussen / "x.txt", fs::copy_options::overwrite_existing);
       },
       1},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    fs::remove_all(cache);
    fall.anlegen();
    EXPECT_EQ(laufwerk::ungesendete_dateien(cache), fall.ungesendet);
  }
}

TEST_F(Cache, AnUnreadableCacheHasNoCount) {
  // A plain file where the data folder belongs makes the cache unreadable, which yields nullopt
  // rather than a count.
  testhilfe::datei_schreiben(cache / "vfs", "eine Datei, wo der Ordner der Daten hingehört");
  EXPECT_EQ(laufwerk::ungesendete_dateien(cache), std::nullopt);
}

TEST_F(Cache, ClearingDeletesOnlyWhenNothingIsUnsentAndKeepsTheRescues) {
  testhilfe::LogMitschnitt log;
  const laufwerk::Pfade pfade{"rclone", cache, "rclone.log", "rclone.conf"};
  // The rescue folder sits beside the cache, not inside it, and each case checks that clearing
  // leaves it untouched.
  const auto gerettet = cache.parent_path() / "gerettet" / "alt.txt";
  testhilfe::datei_schreiben(gerettet, "gerettet");
  struct Fall {
    const char* name;
    std::function<void()> anlegen;
    bool geleert;
    const char* zeile;
  };
  // The warning uses the singular for 1 file and the plural for 2. An unreadable cache is refused
  // with its own line.
  const Fall faelle[] = {
      {"clean", [&] { paar("a.txt", notiz(false)); }, true,
       "info nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher geleert"},
      {"one dirty", [&] { paar("a.txt", notiz(true)); }, false,
       "warning nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher nicht geleert: 1 ungesendete Datei"},
      {"two damaged",
       [&] {
         paar("a.txt", "");
         paar("b.txt", std::nullopt);
       },
       false,
       "warning nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher nicht geleert: 2 ungesendete Dateien"},
      {"unreadable", [&] { testhilfe::datei_schreiben(cache / "vfs", "keine Ordner"); }, false,
       "warning nimbo_drive_lib::laufwerk: [laufwerk] Zwischenspeicher nicht geleert: seine Notizen sind "
       "nicht "
       "ganz lesbar"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::remove_all(cache);
    f.anlegen();
    EXPECT_EQ(laufwerk::cache_leeren(pfade), f.geleert);
    // The cache folder exists afterwards exactly when clearing refused.
    EXPECT_EQ(fs::exists(cache), !f.geleert);
    // The capture keeps the lines of earlier cases, so each case's line has to differ from the
    // others.
    EXPECT_TRUE(log.enthaelt(f.zeile));
    EXPECT_EQ(testhilfe::datei_lesen(gerettet), "gerettet");
  }
}

// Another account's unsent work exists nowhere else: before the cache goes it is taken to the rescue
// folder, never left for the deletion (nor sent to this account's share); this account's own unsent work
// still keeps the whole cache.
TEST_F(Cache, ClearingTakesAnotherAccountsUnsentWorkToTheRescueFolderFirst) {
  testhilfe::LogMitschnitt log;
  const laufwerk::Pfade pfade{"rclone", cache, "rclone.log", "rclone.conf"};
  const api::Anmeldung login{"m.muster", "tok", "Max Muster", "Muster GmbH", "PC"};
  const std::string host = "127.0.0.1:9";
  // The test derives its own account's remote folder the same way the code does, from the host and
  // login, instead of writing the name out.
  const auto eigener = laufwerk::remote_ordner(laufwerk::rclone_umgebung(host, login, "rc"));
  const auto gerettet = cache.parent_path() / "gerettet" / u8"Büro" / "fremd.txt";
  for (const bool eigenes_ungesendet : {false, true}) {
    SCOPED_TRACE(eigenes_ungesendet ? "own unsent work too" : "own work sent");
    fs::remove_all(cache.parent_path());
    paar(fs::path(u8"Büro") / "fremd.txt", notiz(true), "nimbodrive{Fremd}");
    paar("eigen.txt", notiz(eigenes_ungesendet), eigener);
    laufwerk::EchteOperationen ops(host, "https://127.0.0.1:9");
    // Clearing succeeds only when this account's own work has been sent.
    EXPECT_EQ(ops.cache_leeren(pfade, login), !eigenes_ungesendet);
    // The other account's file is rescued in both rounds, with its subfolder kept.
    EXPECT_EQ(testhilfe::lesen_was_geht(gerettet), "Daten");
    // The rescued file is gone from the cache even when the cache as a whole stays.
    EXPECT_FALSE(fs::exists(cache / "vfs" / "nimbodrive{Fremd}" / u8"Büro" / "fremd.txt"));
    EXPECT_EQ(fs::exists(cache / "vfs" / eigener / "eigen.txt"), eigenes_ungesendet);
    EXPECT_TRUE(log.enthaelt("fremd.txt gerettet nach"));
  }
}

}  // namespace
