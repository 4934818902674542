// The folder rules on a small cache of real files (Linux and Wine alike): which folder the companion will
// use, how an unsent item of the account's older folder is carried into it, what happens to another
// account's work, and that a locked record stops all of it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RemoteOrdner, IsTheNameTheRealCompanionGaveTheFolder) {
  using Umgebung = std::vector<std::pair<std::string, std::string>>;
  // One case: environment variables as name/value pairs in the order given, and the folder name
  // remote_ordner must return for them.
  struct Fall {
    Umgebung umgebung;
    std::string ordner;  // as rclone 1.60 named it for these settings
  };
  const Fall faelle[] = {
      {{{"RCLONE_CONFIG_NIMBODRIVE_TYPE", "webdav"},
        {"RCLONE_CONFIG_NIMBODRIVE_URL", "https://127.0.0.1:1/tekta/"},
        {"RCLONE_CONFIG_NIMBODRIVE_VENDOR", "other"},
        {"RCLONE_CONFIG_NIMBODRIVE_USER", "m.'ü,muster"},
        {"RCLONE_CONFIG_NIMBODRIVE_PASS", "iPm6uCh5rNASx3hcwAdruln1fu_rguoB-A"},
        {"RCLONE_RC_USER", "nimbodrive"},
        {"RCLONE_RC_PASS", "jedes Mal neu"}},
       "nimbodrive{fRey6}"},
      // Order and the remote control's variables do not count; an empty value does.
      {{{"RCLONE_RC_PASS", "x"},
        {"RCLONE_CONFIG_NIMBODRIVE_PASS", "OMH3ewHn3pGHUL8C2crdKnQ6ng"},
        {"RCLONE_CONFIG_NIMBODRIVE_USER", ""},
        {"RCLONE_CONFIG_NIMBODRIVE_VENDOR", "other"},
        {"RCLONE_CONFIG_NIMBODRIVE_URL", "https://dav.example/tek'ta/"},
        {"RCLONE_CONFIG_NIMBODRIVE_TYPE", "webdav"}},
       "nimbodrive{fFblr}"},
      {{{"RCLONE_CONFIG_NIMBODRIVE_TYPE", "webdav"},
        {"RCLONE_CONFIG_NIMBODRIVE_URL", "https://dav.example/tekta/"}},
       "nimbodrive{eLDTb}"},
      {{{"RCLONE_CONFIG_NIMBODRIVE_TYPE", "webdav"}}, "nimbodrive"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in one run; with only the
  // type set the expected name is the bare remote with no braces.
  for (const auto& fall : faelle) EXPECT_EQ(laufwerk::remote_ordner(fall.umgebung), fall.ordner);
}

// remote_einstellung must accept the generic webdav settings and any setting of the NIMBODRIVE
// remote, whatever the letter case. It must refuse global options, another remote, a remote whose
// name only begins with NIMBODRIVE, a name with nothing after the backend, and a name with a
// leading prefix.
TEST(RemoteOrdner, OnlyTheUsersSettingsOfOurRemoteAreHeldBack) {
  for (const char* name : {"RCLONE_WEBDAV_URL", "rclone_webdav_headers",
                           "RCLONE_CONFIG_NIMBODRIVE_BEARER_TOKEN", "Rclone_Config_Nimbodrive_Pass"})
    EXPECT_TRUE(laufwerk::remote_einstellung(name)) << name;
  for (const char* name : {"RCLONE_CA_CERT", "RCLONE_CONFIG_ANDERE_URL", "RCLONE_CONFIG_NIMBODRIVE2_URL",
                           "RCLONE_WEBDAV", "XRCLONE_WEBDAV_URL", "RCLONE_BWLIMIT"})
    EXPECT_FALSE(laufwerk::remote_einstellung(name)) << name;
}

// A path from UTF-8, whatever the system's narrow encoding.
fs::path u8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// A note as the companion writes it.
std::string notiz(bool dirty, const std::string& fingerprint, std::size_t groesse) {
  // Times are fixed so two notes built with the same arguments compare byte for byte.
  laufwerk::Notiz n;
  n.mod_time = n.a_time = "2026-01-05T10:00:00Z";
  n.groesse = groesse;
  // A non-zero size gets one range covering the whole file, so the note claims every byte is
  // cached; size zero leaves the ranges empty.
  if (groesse) n.bereiche = {{0, groesse}};
  n.fingerprint = fingerprint;
  n.dirty = dirty;
  return laufwerk::notiz_text(n);
}

// Each test gets its own temp folder, a log capture, and empty vfs and vfsMeta trees under the
// cache folder; the data of a remote lives under vfs and its notes under vfsMeta, with the same
// relative names.
class Ordnen : public ::testing::Test {
 protected:
  // The constructor body runs after all members are initialised, so pfade already points into the
  // temp folder here.
  Ordnen() {
    fs::create_directories(pfade.cache_ordner / "vfs");
    fs::create_directories(pfade.cache_ordner / "vfsMeta");
  }

  // Both path helpers pass names through u8, so names like "Ordner ü" land as UTF-8 regardless of
  // the system encoding.
  fs::path daten(const std::string& remote, const std::string& name) const {
    return pfade.cache_ordner / "vfs" / u8(remote) / u8(name);
  }
  fs::path notiz_pfad(const std::string& remote, const std::string& name) const {
    return pfade.cache_ordner / "vfsMeta" / u8(remote) / u8(name);
  }
  // A cached item; no note when `text` is none. `alter` sets the data file back in time.
  void anlegen(const std::string& remote, const std::string& name, const std::string& inhalt,
               const std::optional<std::string>& text, std::chrono::hours alter = 0h) {
    testhilfe::datei_schreiben(daten(remote, name), inhalt);
    // Ages the data file by subtracting `alter` from its current write time; with 2h one side of a
    // carry case is older than the other.
    fs::last_write_time(daten(remote, name), fs::last_write_time(daten(remote, name)) - alter);
    if (text) testhilfe::datei_schreiben(notiz_pfad(remote, name), *text);
  }
  // Read-modify-write of the record: an existing record is read back, the remote set to the
  // account, and the whole record written again, so repeated calls add entries instead of
  // replacing them.
  void zuordnen(const std::string& remote, const laufwerk::Konto& k) {
    laufwerk::Zuordnung z;
    // A missing record file reads as empty and leaves a fresh record; a present file is
    // dereferenced on the assumption that it parses.
    if (const auto text = testhilfe::lesen_was_geht(laufwerk::zuordnungs_datei(pfade)); !text.empty())
      z = *laufwerk::zuordnung_lesen(text);
    z.ordner[remote] = k;
    testhilfe::datei_schreiben(laufwerk::zuordnungs_datei(pfade), laufwerk::zuordnung_text(z));
  }
  // A remote counts as present while either its data tree or its note tree exists, so a removal
  // must clear both.
  bool ordner_da(const std::string& remote) const {
    return fs::exists(pfade.cache_ordner / "vfs" / remote) ||
           fs::exists(pfade.cache_ordner / "vfsMeta" / remote);
  }
  // The carry tests treat an empty result as nothing rescued under this name.
  std::string gerettet(const std::string& name) const {
    return testhilfe::lesen_was_geht(laufwerk::rettungs_ordner(pfade) / u8(name));
  }
  // Runs the rules for the computed own folder and this account; the tests expect false only when
  // the record is locked or unreadable.
  bool ordnen() { return laufwerk::cache_ordnen(pfade, eigener, konto); }

  // ordner is declared before pfade, so it exists when pfade is built from it.
  testhilfe::TempOrdner ordner;
  testhilfe::LogMitschnitt log;
  const laufwerk::Pfade pfade{ordner / "rclone", ordner / "daten" / "cache", ordner / "rclone.log",
                              ordner / "daten" / "rclone.conf"};
  const std::string host = "dav.example:8443";
  const api::Anmeldung login{"m.muster", "token-neu", "Max Muster", "Muster GmbH", "PC"};
  // eigener is computed from the environment the drive would start with, so the tests follow
  // whatever remote_ordner gives for this host and login.
  const std::string eigener = laufwerk::remote_ordner(laufwerk::rclone_umgebung(host, login, "rc"));
  const laufwerk::Konto konto{host, login.benutzer};
  const std::string alt = "nimbodrive{alt01}";
};

// Each case puts one item into the older folder, and perhaps a competing item at the same path in
// the own folder, then checks which copy the own folder ends with and which lands in the rescue
// folder.
TEST_F(Ordnen, AnUnsentItemOfTheAccountsOlderFolderIsCarriedByTheRules) {
  struct Stand {
    std::string inhalt;
    std::optional<std::string> notiz;  // none: no note
    std::chrono::hours alter = 0h;
  };
  struct Fall {
    const char* name;
    Stand quelle;
    std::optional<Stand> ziel;
    std::string ziel_danach;  // the companion's data file afterwards
    std::optional<std::string> ziel_notiz_danach;
    std::string gerettet;  // "" when nothing was rescued
  };
  // Fingerprints and sizes decide the cases: neu_dirty has none, fp7 and aelter_dirty are unsent
  // with "7", and the clean notes carry "7" or "9".
  const auto neu_dirty = notiz(true, "", 3), fp7 = notiz(true, "7", 3), sauber7 = notiz(false, "7", 7),
             sauber9 = notiz(false, "9", 9), aelter_dirty = notiz(true, "7", 5);
  // Traces: in ZielUngesendetUndNeuer both sides are unsent and the source is 2h older, so the
  // target "neuer" stays and "neu" is rescued; ZielUngesendetUndAelter is the reverse. A clean
  // target with the same fingerprint "7" is replaced without a rescue, while "9" keeps the target
  // and rescues the source.
  const Fall faelle[] = {
      {"FreierPlatz", {"neu", neu_dirty}, std::nullopt, "neu", neu_dirty, ""},
      {"OhneNotizWieSieIst", {"neu", std::nullopt}, std::nullopt, "neu", std::nullopt, ""},
      {"BeschaedigteNotizWieSieIst", {"neu", "{\"Size\":"}, std::nullopt, "neu", "{\"Size\":", ""},
      {"ZielUngesendetUndNeuer",
       {"neu", fp7, 2h},
       Stand{"neuer", aelter_dirty},
       "neuer",
       aelter_dirty,
       "neu"},
      {"ZielUngesendetUndAelter", {"neu", fp7}, Stand{"aelter", aelter_dirty, 2h}, "neu", fp7, "aelter"},
      {"ZielSauberGleicherFingerprint", {"neu", fp7}, Stand{"share-7", sauber7}, "neu", fp7, ""},
      {"ZielSauberAndererFingerprint", {"neu", fp7}, Stand{"share-9", sauber9}, "share-9", sauber9, "neu"},
      {"ZielSauberQuelleOhneNotiz",
       {"neu", std::nullopt},
       Stand{"share-7", sauber7},
       "share-7",
       sauber7,
       "neu"},
  };
  // Each case starts empty: cache, rescue folder and record removed, then the record names alt for
  // this account.
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // A capture per case, so the carry line checked below comes from this case alone.
    testhilfe::LogMitschnitt zeilen;
    fs::remove_all(pfade.cache_ordner);
    fs::remove_all(laufwerk::rettungs_ordner(pfade));
    fs::remove(laufwerk::zuordnungs_datei(pfade));
    zuordnen(alt, konto);
    anlegen(alt, "Ordner ü/a.txt", fall.quelle.inhalt, fall.quelle.notiz, fall.quelle.alter);
    // A clean item sits in the older folder in every case, to show clean copies are dropped rather
    // than carried.
    anlegen(alt, "sauber.txt", "vom Share", notiz(false, "9", 9));
    if (fall.ziel) anlegen(eigener, "Ordner ü/a.txt", fall.ziel->inhalt, fall.ziel->notiz, fall.ziel->alter);

    EXPECT_TRUE(ordnen());
    EXPECT_EQ(testhilfe::lesen_was_geht(daten(eigener, "Ordner ü/a.txt")), fall.ziel_danach);
    const auto ziel_notiz = notiz_pfad(eigener, "Ordner ü/a.txt");
    EXPECT_EQ(fs::exists(ziel_notiz) ? std::optional(testhilfe::lesen_was_geht(ziel_notiz)) : std::nullopt,
              fall.ziel_notiz_danach);
    EXPECT_EQ(gerettet("Ordner ü/a.txt"), fall.gerettet);
    // A clean copy of the older folder is not carried: the companion fetches it again when asked.
    EXPECT_FALSE(fs::exists(daten(eigener, "sauber.txt")));
    EXPECT_FALSE(ordner_da(alt));
    // The carry line must appear exactly in the cases where the source's bytes ended in the own
    // folder, those whose ziel_danach is "neu".
    EXPECT_EQ(zeilen.enthaelt("a.txt aus " + alt + " übernommen"), fall.ziel_danach == "neu");
  }
  // Checked once, after the last case: alt's entry is gone and eigener is recorded for this
  // account.
  const auto z = laufwerk::zuordnung_lesen(testhilfe::lesen_was_geht(laufwerk::zuordnungs_datei(pfade)));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->ordner, (std::map<std::string, laufwerk::Konto>{{eigener, konto}}));
}

// Simulates a move cut off after the data file was hard-linked into the own folder, with and
// without the note already copied; the rules must finish the move rather than treat the link as a
// competing version.
TEST_F(Ordnen, AMoveKilledAfterTheLinkIsFinishedNotDoubled) {
  for (const bool notiz_schon_da : {false, true}) {
    SCOPED_TRACE(notiz_schon_da);
    fs::remove_all(pfade.cache_ordner);
    zuordnen(alt, konto);
    const auto text = notiz(true, "", 9);
    anlegen(alt, "a.bin", "ungesendet", text);
    fs::create_directories(daten(eigener, "a.bin").parent_path());
    // The hard link shares one file, so both paths hold the same bytes and the same write time.
    fs::create_hard_link(daten(alt, "a.bin"), daten(eigener, "a.bin"));
    if (notiz_schon_da) testhilfe::datei_schreiben(notiz_pfad(eigener, "a.bin"), text);

    EXPECT_TRUE(ordnen());
    EXPECT_EQ(testhilfe::lesen_was_geht(daten(eigener, "a.bin")), "ungesendet");
    EXPECT_EQ(testhilfe::lesen_was_geht(notiz_pfad(eigener, "a.bin")), text);
    EXPECT_FALSE(fs::exists(laufwerk::rettungs_ordner(pfade))) << "the item was taken for a second version";
    EXPECT_FALSE(ordner_da(alt));
  }
}

// Three ways the older folder belongs to someone else: no record entry, another user on the same
// host, the same user on another host.
TEST_F(Ordnen, AnotherAccountsUnsentWorkIsRescuedAndItsFolderRemoved) {
  struct Fall {
    const char* name;
    std::optional<laufwerk::Konto> eintrag;  // none: a folder the record does not name
  };
  const Fall faelle[] = {{"OhneEintrag", std::nullopt},
                         {"AndererBenutzer", laufwerk::Konto{host, "e.beispiel"}},
                         {"AndererHost", laufwerk::Konto{"dav.anders:8443", login.benutzer}}};
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    fs::remove_all(pfade.cache_ordner);
    fs::remove_all(laufwerk::rettungs_ordner(pfade));
    fs::remove(laufwerk::zuordnungs_datei(pfade));
    if (fall.eintrag) zuordnen(alt, *fall.eintrag);
    anlegen(alt, "Angebot.txt", "ungesendet", notiz(true, "", 10));
    // An item without a note counts as unsent and is rescued like a dirty one.
    anlegen(alt, "kaputt.txt", "Notiz fort", std::nullopt);
    anlegen(alt, "sauber.txt", "vom Share", notiz(false, "9", 9));
    anlegen(eigener, "eigen.txt", "bleibt", notiz(true, "", 6));

    EXPECT_TRUE(ordnen());
    EXPECT_EQ(gerettet("Angebot.txt"), "ungesendet");
    EXPECT_EQ(gerettet("kaputt.txt"), "Notiz fort");
    EXPECT_EQ(gerettet("sauber.txt"), "");
    EXPECT_FALSE(ordner_da(alt));
    EXPECT_FALSE(fs::exists(daten(eigener, "Angebot.txt")));
    EXPECT_EQ(testhilfe::lesen_was_geht(daten(eigener, "eigen.txt")), "bleibt");
    // The count of 2 is Angebot.txt and kaputt.txt; the clean sauber.txt is dropped without being
    // counted.
    EXPECT_TRUE(log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] Cache: " + alt +
                             " gehört zu einem anderen Konto, 2 ungesendete Datei(en) gerettet"));
  }
}

// fremde_retten rescues and removes only folders of other accounts; here "nimbodrive{frmd1}" has
// no record entry, so it counts as foreign.
TEST_F(Ordnen, BeforeTheCacheIsClearedOnlyOtherAccountsAreRescued) {
  zuordnen(alt, konto);
  anlegen(alt, "gleich.txt", "gleiches Konto", notiz(true, "", 14));
  anlegen("nimbodrive{frmd1}", "fremd.txt", "anderes Konto", notiz(true, "", 13));
  anlegen(eigener, "eigen.txt", "bleibt", notiz(true, "", 6));

  laufwerk::fremde_retten(host, pfade, login);
  EXPECT_EQ(gerettet("fremd.txt"), "anderes Konto");
  EXPECT_FALSE(ordner_da("nimbodrive{frmd1}"));
  // Carrying is the start's part; the refusal to clear sees what stays.
  EXPECT_EQ(testhilfe::lesen_was_geht(daten(alt, "gleich.txt")), "gleiches Konto");
  EXPECT_EQ(testhilfe::lesen_was_geht(daten(eigener, "eigen.txt")), "bleibt");
  EXPECT_FALSE(fs::exists(daten(eigener, "gleich.txt")));
}

// Two records must stop everything: a well-formed one with the lock set, and truncated JSON that
// does not parse.
TEST_F(Ordnen, ALockedOrUnreadableRecordStopsEveryRule) {
  laufwerk::Zuordnung gesperrt;
  gesperrt.ordner[alt] = konto;
  gesperrt.gesperrt = true;
  gesperrt.berechnet = eigener;
  gesperrt.echt = "nimbodrive{echt1}";
  for (const auto& text : {laufwerk::zuordnung_text(gesperrt), std::string("{\"ordner\": [")}) {
    SCOPED_TRACE(text);
    fs::remove_all(pfade.cache_ordner);
    fs::remove_all(laufwerk::rettungs_ordner(pfade));
    testhilfe::datei_schreiben(laufwerk::zuordnungs_datei(pfade), text);
    anlegen(alt, "gleich.txt", "gleiches Konto", notiz(true, "", 14));
    // The folder named as echt holds dirty work that must also stay where it is.
    anlegen("nimbodrive{echt1}", "fremd.txt", "vielleicht der echte", notiz(true, "", 20));

    // cache_ordnen reports false, and fremde_retten on the same record moves nothing either.
    EXPECT_FALSE(ordnen());
    laufwerk::fremde_retten(host, pfade, login);
    EXPECT_EQ(testhilfe::lesen_was_geht(daten(alt, "gleich.txt")), "gleiches Konto");
    EXPECT_EQ(testhilfe::lesen_was_geht(daten("nimbodrive{echt1}", "fremd.txt")), "vielleicht der echte");
    EXPECT_FALSE(fs::exists(daten(eigener, "gleich.txt")));
    EXPECT_FALSE(fs::exists(laufwerk::rettungs_ordner(pfade)));
    // The record file is left exactly as written, the unreadable one included.
    EXPECT_EQ(testhilfe::lesen_was_geht(laufwerk::zuordnungs_datei(pfade)), text);
  }
}

// ordner_abgleichen compares the folder the running companion reports under diskCache.path with
// the computed name held in prozess.remote_ordner.
TEST_F(Ordnen, TheCompanionsOwnAnswerLocksTheRulesWhenItNamesAnotherFolder) {
  laufwerk::RcloneProzess prozess;
  prozess.remote_ordner = eigener;
  const auto antwort = [](const std::string& pfad) {
    return nlohmann::json{{"diskCache", {{"path", pfad}, {"uploadsQueued", 0}}}};
  };
  // Not compared yet: no answer names the folder.
  EXPECT_FALSE(laufwerk::ordner_abgleichen(pfade, prozess, nlohmann::json::object()));
  // Neither an empty reply nor a path that is not a string counts as an answer, so both return
  // false.
  EXPECT_FALSE(laufwerk::ordner_abgleichen(pfade, prozess, nlohmann::json{{"diskCache", {{"path", 3}}}}));
  // The same name, in either system's form.
  EXPECT_TRUE(laufwerk::ordner_abgleichen(pfade, prozess, antwort("/home/m/.cache/vfs/" + eigener)));
  // A Windows path with the long-path prefix and a trailing backslash matches too, so only the
  // last folder name is compared.
  EXPECT_TRUE(laufwerk::ordner_abgleichen(
      pfade, prozess, antwort("\\\\?\\C:\\Users\\Jürgen\\cache\\vfs\\" + eigener + "\\")));
  // After a matching answer the rules still run and no error is logged.
  EXPECT_TRUE(ordnen());
  EXPECT_FALSE(log.enthaelt("error "));

  // A mismatch also returns true, since the folder was compared; it logs an error and from then on
  // cache_ordnen returns false and leaves the older folder in place.
  EXPECT_TRUE(laufwerk::ordner_abgleichen(pfade, prozess, antwort("/home/m/.cache/vfs/nimbodrive{anders}")));
  EXPECT_TRUE(
      log.enthaelt("error nimbo_drive_lib::laufwerk: [laufwerk] Cache: rclone nutzt nimbodrive{anders} statt "
                   "des berechneten " +
                   eigener));
  anlegen(alt, "fremd.txt", "bleibt liegen", notiz(true, "", 13));
  EXPECT_FALSE(ordnen());
  EXPECT_TRUE(ordner_da(alt));
  // For good: also a later answer that matches does not lift it.
  EXPECT_TRUE(laufwerk::ordner_abgleichen(pfade, prozess, antwort("/x/vfs/" + eigener)));
  EXPECT_FALSE(ordnen());
  EXPECT_TRUE(ordner_da(alt));
}

// The record round-trips through zuordnung_text and zuordnung_lesen, including quotes, apostrophes
// and non-ASCII in a user name, an entry with empty host and user, and the lock with its computed
// name.
TEST(Zuordnung, TheRecordReadsBackAsWrittenAndABadEntryCountsAsUnknown) {
  laufwerk::Zuordnung z;
  z.ordner["nimbodrive{a1b2c}"] = {"dav.example", "m.'ü\"muster"};
  z.ordner["nimbodrive"] = {"", ""};
  EXPECT_EQ(laufwerk::zuordnung_lesen(laufwerk::zuordnung_text(z)), z);
  z.gesperrt = true;
  z.berechnet = "nimbodrive{a1b2c}";
  EXPECT_EQ(laufwerk::zuordnung_lesen(laufwerk::zuordnung_text(z)), z);

  // An entry lacking benutzer, or one that is not an object, is dropped while the valid one stays,
  // and such a record is not locked.
  const auto teilweise = laufwerk::zuordnung_lesen(
      R"({"ordner":{"nimbodrive{a}":{"host":"h","benutzer":"b"},"nimbodrive{b}":{"host":"h"},"nimbodrive{c}":7}})");
  ASSERT_TRUE(teilweise);
  EXPECT_EQ(teilweise->ordner, (std::map<std::string, laufwerk::Konto>{{"nimbodrive{a}", {"h", "b"}}}));
  EXPECT_FALSE(teilweise->gesperrt);
  // Empty text, a non-object top level, ordner not an object, truncated JSON and null each read as
  // no record.
  for (const char* kaputt : {"", "[]", "{\"ordner\":[]}", "{\"ordner\":{}", "null"})
    EXPECT_FALSE(laufwerk::zuordnung_lesen(kaputt)) << kaputt;
  // Whatever stands under the lock's key locks.
  EXPECT_TRUE(laufwerk::zuordnung_lesen(R"({"gesperrt":false})")->gesperrt);
}

}  // namespace
