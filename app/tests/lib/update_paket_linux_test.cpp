// Package kinds and ZIP unpacking, with archives written by Python's zipfile.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "lib/update_paket.h"
#include "support/hilfen.h"
#include "support/zip.h"

namespace {

namespace fs = std::filesystem;
using nimbo::Paketform;
using testhilfe::ZipEintrag;

// Every file below the folder, relative, sorted.
std::vector<std::string> alle_dateien(const fs::path& ordner) {
  // Folders get a trailing slash so that empty ones show up and cannot be taken for files; the
  // sort makes the unspecified iteration order comparable.
  std::vector<std::string> aus;
  for (const auto& e : fs::recursive_directory_iterator(ordner))
    aus.push_back(fs::relative(e.path(), ordner).generic_string() + (e.is_directory() ? "/" : ""));
  std::sort(aus.begin(), aus.end());
  return aus;
}

TEST(Paketform, IsKnownByTheFirstBytes) {
  struct Fall {
    std::string bytes;
    std::optional<Paketform> form;
  };
  // The msi case needs all 8 marker bytes, since its 7-byte prefix is unknown; a ZIP is recognised
  // by any of the three four-byte starts shown and also when the local-header marker comes later,
  // as after "PK00", while the central-directory marker alone and a lowercase "mz" are not.
  const Fall faelle[] = {
      {"MZ", Paketform::setup},
      {std::string("MZ\x90\0", 4), Paketform::setup},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), Paketform::msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {std::string("PK\x03\x04", 4), Paketform::zip},
      {std::string("PK\x05\x06", 4), Paketform::zip},
      {std::string("PK\x07\x08", 4), Paketform::zip},
      {std::string("PK00PK\x03\x04", 8), Paketform::zip},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"PK00", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"<!DOCTYPE html><html>", std::nullopt},
      {"mz", std::nullopt},
  };
  for (const auto& f : faelle) {
    // PrintToString escapes the binary bytes so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(f.bytes));
    EXPECT_EQ(nimbo::paketform(f.bytes), f.form);
  }
}

TEST(ZipEntpacken, WritesEveryEntryBelowTheFolderInArchiveOrder) {
  testhilfe::TempOrdner temp;
  const std::string gross(300000, 'z');
  const auto archiv = testhilfe::zip_machen({{"liesmich.txt", "Hallo"},
                                             {"setup/", ""},
                                             {"setup/Nimbo-Drive-setup.exe", "MZ setup", false, false},
                                             {"setup/daten/gross.bin", gross},
                                             {"ümlaut-ordner/ä.txt", "ä"}});
  // The result lists the written files in archive order; the pure folder entry "setup/" is not
  // among them, which is why five entries give four paths.
  auto dateien = nimbo::zip_entpacken(archiv, temp / "ziel");
  ASSERT_TRUE(dateien) << dateien.error();
  ASSERT_EQ(dateien->size(), 4u);
  EXPECT_EQ((*dateien)[1], temp / "ziel/setup/Nimbo-Drive-setup.exe");
  EXPECT_EQ(testhilfe::datei_lesen((*dateien)[1]), "MZ setup");
  EXPECT_EQ(testhilfe::datei_lesen(temp / "ziel/setup/daten/gross.bin"), gross);
  EXPECT_EQ(testhilfe::datei_lesen(temp / "ziel/ümlaut-ordner/ä.txt"), "ä");
  // "setup/daten/" exists although the archive has no entry for it, so parent folders are created
  // as needed, and nothing else appears in the temporary folder.
  EXPECT_EQ(alle_dateien(temp.pfad()),
            (std::vector<std::string>{"ziel/", "ziel/liesmich.txt", "ziel/setup/",
                                      "ziel/setup/Nimbo-Drive-setup.exe", "ziel/setup/daten/",
                                      "ziel/setup/daten/gross.bin", "ziel/ümlaut-ordner/",
                                      "ziel/ümlaut-ordner/ä.txt"}));
}

TEST(ZipEntpacken, AnEntryThatCouldLeaveTheFolderRejectsTheArchiveBeforeAnythingIsWritten) {
  // Every case must end with this one message, whatever made the name unacceptable.
  const std::string abgelehnt =
      "Das Update-Paket wurde abgelehnt: ein Eintrag des Archivs würde außerhalb seines Ordners landen.";
  // The names cover climbing out with '..' under both separators, absolute and drive-qualified
  // paths, a colon after the name, empty, '.' and trailing-dot segments, reserved device names and
  // a newline; the last two entries set a third field and carry a path as their content.
  const ZipEintrag faelle[] = {
      {"../setup.exe", "MZ"},
      {"a/../../setup.exe", "MZ"},
      {"a/..", "MZ"},
      {"..\\setup.exe", "MZ"},
      {"a\\..\\..\\setup.exe", "MZ"},
      {"/tmp/setup.exe", "MZ"},
      {"\\Windows\\setup.exe", "MZ"},
      {"C:/Windows/setup.exe", "MZ"},
      {"C:setup.exe", "MZ"},
      {"setup.exe:strom", "MZ"},
      {"a//setup.exe", "MZ"},
      {"./setup.exe", "MZ"},
      {"setup.exe.", "MZ"},
      {"... /setup.exe", "MZ"},
      {"CON", "MZ"},
      {"a/nul.txt", "MZ"},
      {"zeile\nneu.exe", "MZ"},
      {"link", "/etc/passwd", true},
      {"ordner/link.exe", "../../x", true},
  };
  // The bad entry comes last, so nothing may have been written for the good one before it.
  std::vector<std::vector<ZipEintrag>> archive;
  // Each archive puts the harmless entry first and the case under test second.
  for (const auto& f : faelle) archive.push_back({{"gut.txt", "gut"}, f});
  const auto gemacht = testhilfe::zips_machen(archive);
  for (std::size_t i = 0; i < gemacht.size(); ++i) {
    SCOPED_TRACE(faelle[i].name);
    testhilfe::TempOrdner temp;
    auto ergebnis = nimbo::zip_entpacken(gemacht[i], temp / "ziel");
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), abgelehnt);
    // Not even the target folder may exist afterwards, so every name must be checked before
    // anything is created.
    EXPECT_TRUE(alle_dateien(temp.pfad()).empty());
  }
}

TEST(ZipEntpacken, DamagedArchivesAreRefused) {
  const std::string kaputt = "Das Update-Paket ist kein lesbares ZIP-Archiv.";
  // The second archive has no entries at all and serves as the valid empty case.
  const auto gemacht = testhilfe::zips_machen({{{"setup.exe", std::string(5000, 'M')}}, {}});
  const std::string& gut = gemacht[0];
  const std::string& leer = gemacht[1];
  std::string falsche_pruefsumme = gut;
  // find returns the first occurrence of the name, in the header that comes before the entry's
  // data, and 9 skips its characters; XOR with 0x55 changes several bits at once.
  falsche_pruefsumme[falsche_pruefsumme.find("setup.exe") + 9 + 20] ^= 0x55;  // inside the deflated data
  // One byte short at the end, only the first 30 bytes, only the second half, corrupted data, and
  // a lone entry marker padded with zeros: all must give the same text.
  const std::string faelle[] = {
      gut.substr(0, gut.size() - 1),
      gut.substr(0, 30),
      gut.substr(gut.size() / 2),
      falsche_pruefsumme,
      std::string("PK\x03\x04", 4) + std::string(100, '\0'),
  };
  for (const auto& f : faelle) {
    testhilfe::TempOrdner temp;
    auto ergebnis = nimbo::zip_entpacken(f, temp / "ziel");
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), kaputt);
  }
  testhilfe::TempOrdner temp;
  // An archive without entries is no error and yields an empty list.
  auto keine = nimbo::zip_entpacken(leer, temp / "ziel");
  ASSERT_TRUE(keine) << keine.error();
  EXPECT_TRUE(keine->empty());
}

// Found by the ZIP fuzz target: 250 bytes announcing a 2 GiB entry made the reader allocate and zero
// the announced size before inflating a single byte.
TEST(ZipEntpacken, AnAnnouncedSizeIsCheckedButNeverReservedUpFront) {
  const auto gut = testhilfe::zip_machen({{"setup.exe", std::string(5000, 'M')}});
  std::string luegt = gut;
  // The first central-directory record; in the ZIP layout, 24 bytes past its signature lies the
  // entry's four-byte uncompressed size, which the loop below overwrites little-endian.
  const auto verzeichnis = luegt.find("PK\x01\x02");
  ASSERT_NE(verzeichnis, std::string::npos);
  // 0x7ff00000 is 2146435072 bytes, 1 MiB below 2 GiB.
  const std::uint32_t angeblich = 0x7ff00000;  // just below the limit of all entries together
  for (int i = 0; i < 4; ++i) luegt[verzeichnis + 24 + i] = static_cast<char>(angeblich >> (8 * i));
  rusage vorher{}, nachher{};
  // getrusage brackets only the unpacking call; the bound of 256 * 1024 KiB below is 256 MiB.
  getrusage(RUSAGE_SELF, &vorher);
  testhilfe::TempOrdner temp;
  auto ergebnis = nimbo::zip_entpacken(luegt, temp / "ziel");
  getrusage(RUSAGE_SELF, &nachher);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), "Das Update-Paket ist kein lesbares ZIP-Archiv.");
  // Peak resident size in KiB: the few kilobytes of the archive, nowhere near the announced 2 GiB.
  EXPECT_LT(nachher.ru_maxrss - vorher.ru_maxrss, 256 * 1024);
}

TEST(PaketSpeichern, SavesTheInstallerInAFreshFolderOfItsOwn) {
  testhilfe::TempOrdner temp;
  // Something already waiting in the temporary folder is never used.
  testhilfe::datei_schreiben(temp / "Nimbo-Drive-setup.exe", "fremd");
  const std::string setup = std::string("MZ\x90\0", 4) + "setup";
  // Two saves of the same bytes must land in different subfolders of the given folder, each under
  // the fixed name Nimbo-Drive-setup.exe.
  auto a = nimbo::paket_speichern(setup, temp.pfad());
  auto b = nimbo::paket_speichern(setup, temp.pfad());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->art, nimbo::PaketArt::setup);
  EXPECT_EQ(a->datei.filename(), "Nimbo-Drive-setup.exe");
  EXPECT_EQ(a->datei.parent_path().parent_path(), temp.pfad());
  EXPECT_NE(a->datei.parent_path(), b->datei.parent_path());
  EXPECT_EQ(testhilfe::datei_lesen(a->datei), setup);
  EXPECT_EQ(testhilfe::datei_lesen(temp / "Nimbo-Drive-setup.exe"), "fremd");
  // Masking with perms::all keeps only the mode bits, which must be owner-only, 0700.
  EXPECT_EQ(fs::status(a->datei.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // An msi is saved with the .msi extension; only the extension is checked here.
  auto msi = nimbo::paket_speichern(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi", 11), temp.pfad());
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->art, nimbo::PaketArt::msi);
  EXPECT_EQ(msi->datei.extension(), ".msi");

  const auto zips =
      testhilfe::zips_machen({{{"liesmich.txt", "x"}, {"x/Setup.EXE", "MZ z"}, {"y.msi", "msi"}},
                              {{"a/b.msi", "msi"}, {"c.exe", "MZ"}},
                              {{"liesmich.txt", "x"}},
                              {{"../setup.exe", "MZ"}}});
  // The installer is taken out of the archive, and an upper-case ".EXE" in a subfolder is found.
  // Archive 0 lists the exe before an msi and gives setup; archive 1 lists the msi first and gives
  // msi, which agrees with taking the first installer in archive order.
  auto zip = nimbo::paket_speichern(zips[0], temp.pfad());
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip->art, nimbo::PaketArt::setup);
  EXPECT_EQ(testhilfe::datei_lesen(zip->datei), "MZ z");
  auto zip_msi = nimbo::paket_speichern(zips[1], temp.pfad());
  ASSERT_TRUE(zip_msi);
  EXPECT_EQ(zip_msi->art, nimbo::PaketArt::msi);

  // Snapshot of everything saved so far, compared after the refused packages.
  const auto vorher = alle_dateien(temp.pfad());
  struct Fall {
    std::string daten, fehler;
  };
  // Bytes of no known kind, even a lone 'M', fail with one English text; archive problems have
  // their own German texts.
  const Fall fehler[] = {
      {"<html>Fehler</html>", "invalid updater binary format"},
      {"M", "invalid updater binary format"},
      {zips[2], "Das Update-Archiv enthält kein Setup-Programm (.exe oder .msi)."},
      {zips[3],
       "Das Update-Paket wurde abgelehnt: ein Eintrag des Archivs würde außerhalb seines Ordners landen."},
  };
  for (const auto& f : fehler) {
    auto e = nimbo::paket_speichern(f.daten, temp.pfad());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), f.fehler);
  }
  // A refused package leaves nothing behind.
  EXPECT_EQ(alle_dateien(temp.pfad()), vorher);
}

}  // namespace
