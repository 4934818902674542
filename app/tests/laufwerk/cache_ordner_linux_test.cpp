// Which cache folder belongs to which account, against the real companion: a new token gives rclone a
// new folder, and only the program can carry the unsent work of the old one along (or keep it out of
// another account's share). The peers are those of echtes_laufwerk_linux.h; long (label "lang").

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "laufwerk/echtes_laufwerk_linux.h"
#include "laufwerk/intern.h"

namespace {

using namespace echtes_laufwerk;
using testhilfe::zufallsdaten;

constexpr std::size_t MiB = 1 << 20;

std::vector<std::string> namen_in(const fs::path& ordner) {
  std::vector<std::string> namen;
  std::error_code f;
  for (const auto& e : fs::directory_iterator(ordner, f)) namen.push_back(e.path().filename().string());
  return namen;
}

class CacheOrdner : public EigenerBegleiter {
 protected:
  // The share on dav_port for one account: its user, the password its tokens must match, its folder.
  void freigabe_fuer(const std::string& benutzer, const std::string& passwort, const fs::path& wurzel) {
    dav.reset();
    fs::create_directories(wurzel / "tekta");
    dav.emplace(
        std::vector<std::string>{"rclone", "serve", "webdav", wurzel.string(), "--addr",
                                 "127.0.0.1:" + std::to_string(dav_port), "--user", benutzer, "--pass",
                                 passwort, "--cert", testhilfe::test_ca().zertifikat.string(), "--key",
                                 testhilfe::test_ca().schluessel.string()},
        std::map<std::string, std::string>{{"RCLONE_BWLIMIT", "off"}}, (ordner / "dav.log").string());
    ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(dav_port); }));
  }

  // The drive's root listed: the companion keeps the listing for 30 s, and a file can be made in it
  // meanwhile while the share refuses or is away.
  void ansehen() { namen_in(q); }

  fs::path cache() const { return pfade().cache_ordner; }
  // The one remote folder the companion made so far.
  std::string einziger_ordner() {
    const auto namen = namen_in(cache() / "vfs");
    return namen.size() == 1 ? namen[0] : "";
  }
  // Written into the drive and closed: the companion's note says unsent, with the file's whole size.
  void wartet(const std::string& remote, const std::string& name, std::size_t groesse) {
    const auto notiz = cache() / "vfsMeta" / remote / name;
    ASSERT_TRUE(testhilfe::warte_bis(
        [&] {
          const auto n = laufwerk::notiz_lesen(testhilfe::lesen_was_geht(notiz));
          return n && n->dirty && n->groesse == groesse;
        },
        30s))
        << testhilfe::lesen_was_geht(notiz);
  }
};

TEST_F(CacheOrdner, DerBerechneteOrdnerIstDerDesEchtenBegleiters) {
  // Quote, umlaut and comma: the companion quotes each value, doubles its quotes and joins them by commas.
  const api::Anmeldung login{"m.'ü,muster", "tok'ü,en", "Max Muster", "Muster GmbH", "PC"};
  ASSERT_NO_FATAL_FAILURE(freigabe_fuer(login.benutzer, login.token, freigabe));
  ASSERT_NO_FATAL_FAILURE(hochfahren(login));
  // The token obscured by the program itself, as the start passes it.
  const auto berechnet = laufwerk::remote_ordner(laufwerk::rclone_umgebung(dav_host(), login, "egal"));
  EXPECT_EQ(prozess->remote_ordner, berechnet);
  EXPECT_EQ(namen_in(cache() / "vfs"), std::vector<std::string>{berechnet});
  // The name the companion gives itself, which the drive thread compares.
  const auto stats = laufwerk::rc_aufruf(*prozess, "vfs/stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(fs::path(stats->value("/diskCache/path"_json_pointer, "")).filename(), berechnet)
      << stats->dump();
  EXPECT_TRUE(laufwerk::ordner_abgleichen(pfade(), *prozess, *stats));
  EXPECT_FALSE(log.enthaelt("error ")) << zeilen();
}

TEST_F(CacheOrdner, NachDemWiderrufKommenDieWartendenDateienMitDemNeuenTokenDesselbenKontosAn) {
  const api::Anmeldung alt{"m.muster", "token-alt", "Max Muster", "Muster GmbH", "PC"};
  auto neu = alt;
  neu.token = "token-neu";
  ASSERT_NO_FATAL_FAILURE(freigabe_fuer(alt.benutzer, alt.token, freigabe));
  ASSERT_NO_FATAL_FAILURE(hochfahren(alt));
  const auto alter_ordner = einziger_ordner();
  ASSERT_NE(alter_ordner, "");
  ansehen();

  // The device is revoked: the share takes only the token of the next sign-in, and each upload of the
  // two files saved meanwhile gets a 401.
  ASSERT_NO_FATAL_FAILURE(freigabe_fuer(neu.benutzer, neu.token, freigabe));
  const auto eins = zufallsdaten(2 * MiB, 1), zwei = zufallsdaten(MiB + 3, 2);
  testhilfe::datei_schreiben(q / "eins.bin", eins);
  testhilfe::datei_schreiben(q / "Zwei ü.bin", zwei);
  ASSERT_NO_FATAL_FAILURE(wartet(alter_ordner, "eins.bin", eins.size()));
  ASSERT_NO_FATAL_FAILURE(wartet(alter_ordner, "Zwei ü.bin", zwei.size()));
  herunterfahren();
  // One note cut as a kill leaves it: the cache check judges it where the companion will read it.
  fs::resize_file(cache() / "vfsMeta" / alter_ordner / "Zwei ü.bin", 0);

  ASSERT_NO_FATAL_FAILURE(hochfahren(neu));
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        return testhilfe::lesen_was_geht(freigabe / "tekta" / "eins.bin") == eins &&
               testhilfe::lesen_was_geht(freigabe / "tekta" / "Zwei ü.bin") == zwei;
      },
      60s))
      << zeilen() << testhilfe::lesen_was_geht(ordner / "rclone.log");
  // Looked at only now: a listing from before the upload makes rclone 1.60 take the sent file for one
  // deleted on the share when it is next opened, and empty its cached copy.
  EXPECT_TRUE(testhilfe::lesen_was_geht(q / "Zwei ü.bin") == zwei);
  for (const std::string name : {"eins.bin", "Zwei ü.bin"})
    EXPECT_TRUE(log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Cache: " + name + " aus " +
                             alter_ordner + " übernommen"))
        << zeilen();
  for (const char* teil : {"vfs", "vfsMeta"}) {
    const auto namen = namen_in(cache() / teil);
    EXPECT_EQ(namen.size(), 1u) << teil;
    EXPECT_EQ(std::count(namen.begin(), namen.end(), alter_ordner), 0) << teil << ": der alte Ordner blieb";
  }
  EXPECT_FALSE(fs::exists(ordner / "daten" / "gerettet"));
}

TEST_F(CacheOrdner, DieUngesendeteDateiEinesAnderenKontosWirdGerettetNichtGesendet) {
  const api::Anmeldung max{"m.muster", "token-max", "Max Muster", "Muster GmbH", "PC"};
  const api::Anmeldung erika{"e.beispiel", "token-erika", "Erika Beispiel", "Beispiel AG", "PC"};
  const auto freigabe_erika = ordner / "freigabe-erika";
  ASSERT_NO_FATAL_FAILURE(freigabe_fuer(max.benutzer, max.token, freigabe));
  ASSERT_NO_FATAL_FAILURE(hochfahren(max));
  const auto alter_ordner = einziger_ordner();
  ansehen();

  // Saved while the share is away, then the next sign-in is another account on the same host.
  dav.reset();
  const auto daten = zufallsdaten(MiB + 5, 3);
  testhilfe::datei_schreiben(q / "Angebot Max.bin", daten);
  ASSERT_NO_FATAL_FAILURE(wartet(alter_ordner, "Angebot Max.bin", daten.size()));
  herunterfahren();

  ASSERT_NO_FATAL_FAILURE(freigabe_fuer(erika.benutzer, erika.token, freigabe_erika));
  ASSERT_NO_FATAL_FAILURE(hochfahren(erika));
  // A file saved after the start is sent after the same wait a reloaded one would be: once it is on the
  // share, Max's file would be too, had the companion found it.
  testhilfe::datei_schreiben(q / "marke.txt", "Erika");
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] { return testhilfe::lesen_was_geht(freigabe_erika / "tekta" / "marke.txt") == "Erika"; }, 60s));
  EXPECT_FALSE(fs::exists(freigabe_erika / "tekta" / "Angebot Max.bin"));
  EXPECT_FALSE(fs::exists(q / "Angebot Max.bin"));
  EXPECT_TRUE(testhilfe::lesen_was_geht(ordner / "daten" / "gerettet" / "Angebot Max.bin") == daten)
      << zeilen();
  EXPECT_TRUE(
      log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Cache: Angebot Max.bin gerettet nach"))
      << zeilen();
  for (const char* teil : {"vfs", "vfsMeta"}) {
    const auto namen = namen_in(cache() / teil);
    EXPECT_EQ(std::count(namen.begin(), namen.end(), alter_ordner), 0) << teil << ": der alte Ordner blieb";
  }
}

TEST_F(CacheOrdner, WeichtDerEchteOrdnerVomBerechnetenAbWirdNichtsMehrVerschobenGerettetOderEntfernt) {
  // A companion whose folder the program cannot compute, as a later rclone with another formula would
  // be: a wrapper adds a setting of its own.
  fs::rename(ordner / "rclone", ordner / "rclone-echt");
  testhilfe::datei_schreiben(ordner / "rclone",
                             "#!/bin/sh\nRCLONE_WEBDAV_HEADERS=X-Nimbo,1 exec \"$0-echt\" \"$@\"\n");
  fs::permissions(ordner / "rclone", fs::perms::owner_all);
  const auto login = anmelden(basis);
  starten(login);
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s)) << phase_und_meldung();
  ASSERT_TRUE(testhilfe::warte_bis(
      [&] { return log.enthaelt("error nimbo_drive_lib::laufwerk: [laufwerk] Cache: rclone nutzt "); }, 30s))
      << zeilen();

  // A file saved while the share is away waits in the folder the companion really uses, and another
  // account's folder holds unsent work.
  const auto echter = einziger_ordner();
  ansehen();
  dav->beenden();
  const auto daten = zufallsdaten(MiB, 4);
  testhilfe::datei_schreiben(q / "wartet.bin", daten);
  ASSERT_NO_FATAL_FAILURE(wartet(echter, "wartet.bin", daten.size()));
  anhalten();
  const auto fremd_daten = cache() / "vfs" / "nimbodrive{Fremd}" / "fremd.txt";
  const auto fremd_notiz = cache() / "vfsMeta" / "nimbodrive{Fremd}" / "fremd.txt";
  testhilfe::datei_schreiben(fremd_daten, "von einem anderen Konto");
  testhilfe::datei_schreiben(
      fremd_notiz,
      R"({"ModTime":"2026-01-05T10:00:00Z","ATime":"2026-01-05T10:00:00Z","Size":23,"Rs":[{"Pos":0,"Size":23}],"Fingerprint":"","Dirty":true})");
  const auto notiz_vorher = testhilfe::lesen_was_geht(fremd_notiz);

  ASSERT_NO_FATAL_FAILURE(freigabe_starten());
  starten(login);
  ASSERT_TRUE(testhilfe::warte_bis([&] { return phase_ist("verbunden"); }, 60s)) << phase_und_meldung();
  // The companion's folder was left to it: its file is sent.
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return testhilfe::lesen_was_geht(freigabe / "tekta" / "wartet.bin") == daten; }, 60s))
      << zeilen();
  EXPECT_EQ(testhilfe::lesen_was_geht(fremd_daten), "von einem anderen Konto");
  EXPECT_EQ(testhilfe::lesen_was_geht(fremd_notiz), notiz_vorher);
  EXPECT_FALSE(fs::exists(ordner / "daten" / "gerettet"));
  EXPECT_FALSE(log.enthaelt("gerettet nach")) << zeilen();
  EXPECT_FALSE(log.enthaelt("übernommen")) << zeilen();
}

}  // namespace
