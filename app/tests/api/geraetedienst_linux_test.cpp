// Sign-in, device check and sign-out against the local stand-in of the device service
// (tools/geraetedienst) over HTTPS with the test CA; the real service cannot run here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "api/anmeldung.h"
#include "api/dienst.h"
#include "netz/netz.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/log_mitschnitt.h"
#include "support/prozess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The blanks at both ends and the non-ASCII character are part of the password; sign-in succeeds
// only if they reach the service unchanged, since the accounts below hold exactly this text.
const std::string passwort = "  Pw-\u00a7 geheim 42! ";

// The first account has one company whose pid is text. The second has no "benutzer" field and two
// companies, one with a numeric pid and one with a text pid.
const char* konten = R"([
  {"login": "anna", "passwort": "  Pw-\u00a7 geheim 42! ", "benutzer": "anna.m", "name": "Anna Muster",
   "firmen": [{"pid": "7", "firma": "Muster GmbH"}]},
  {"login": "bernd", "passwort": "pw", "name": "Bernd",
   "firmen": [{"pid": 1, "firma": "Alpha AG"}, {"pid": "2", "firma": "Beta KG"}]}
])";

// Path of the built service program. Each fixture and each command-line test below starts its own
// copy of it.
std::string stellvertreter() { return testhilfe::bauordner("tools/geraetedienst/geraetedienst").string(); }

// The stand-in over HTTPS, with HOME and the XDG folders of this process in a fresh folder.
class Geraetedienst : public testing::Test {
 protected:
  // Points HOME and the XDG folders at fresh subfolders so that whatever the code under test
  // writes lands there. It then writes the accounts and an empty log, starts the service over
  // HTTPS with the test CA's certificate and key, and waits for its ready line.
  void SetUp() override {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      // Only variables that were set are remembered; TearDown unsets the others again instead of
      // leaving them pointing at the removed folder.
      if (const char* alt = std::getenv(name)) umgebung_vorher_[name] = alt;
      fs::create_directories(ordner_ / name);
      setenv(name, (ordner_ / name).c_str(), 1);
    }
    testhilfe::datei_schreiben(ordner_ / "konten.json", konten);
    testhilfe::datei_schreiben(log(), "");
    port_ = testhilfe::freier_port();
    const auto& ca = testhilfe::test_ca();
    dienst_ = std::make_unique<testhilfe::Hintergrund>(
        std::vector<std::string>{stellvertreter(), "--konten", (ordner_ / "konten.json").string(), "--port",
                                 std::to_string(port_), "--zertifikat", ca.zertifikat.string(),
                                 "--schluessel", ca.schluessel.string()},
        std::map<std::string, std::string>{}, log().string());
    // The ready line carries the port, so a line left behind by another run on another port cannot
    // satisfy the wait; on timeout the log is printed.
    ASSERT_TRUE(testhilfe::warte_bis([&] {
      return testhilfe::datei_lesen(log()).find("bereit " + std::to_string(port_)) != std::string::npos;
    })) << testhilfe::datei_lesen(log());
  }
  // The service is released before the environment is restored.
  void TearDown() override {
    dienst_.reset();
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      if (auto it = umgebung_vorher_.find(name); it != umgebung_vorher_.end())
        setenv(name, it->second.c_str(), 1);
      else
        unsetenv(name);
    }
  }

  fs::path log() const { return ordner_ / "dienst.log"; }
  std::string basis() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Posts a body to one of the service's admin paths and returns the HTTP status. It returns -1
  // when no answer came, so an ASSERT_EQ against 200 also fails on a network error.
  long verwalten(const std::string& pfad, const std::string& koerper) {
    netz::Anfrage anfrage;
    anfrage.methode = netz::Methode::post;
    anfrage.url = basis() + pfad;
    anfrage.koerper = koerper;
    anfrage.zeitlimit = std::chrono::seconds(10);
    auto antwort = netz::senden(anfrage);
    return antwort ? antwort->status : -1;
  }

  // The login is passed with a leading blank and a trailing tab, yet the sign-in is expected to
  // succeed. On failure the test is marked failed and an empty record is returned, so the caller's
  // own checks fail instead of the test crashing.
  api::Anmeldung anmelden_als_anna() {
    auto ergebnis = api::api_anmelden_an(basis(), " anna\t", passwort, std::nullopt);
    if (!ergebnis) ADD_FAILURE() << ergebnis.error();
    auto* angemeldet = ergebnis ? std::get_if<api::Angemeldet>(&*ergebnis) : nullptr;
    if (!angemeldet) {
      ADD_FAILURE() << "not signed in";
      return {};
    }
    return angemeldet->anmeldung;
  }

  testhilfe::TempOrdner ordner_;
  // Kept for the whole test, so the client trusts the test CA that signed the service's
  // certificate.
  testhilfe::CaVertrauen vertrauen_;
  std::map<std::string, std::string> umgebung_vorher_;
  int port_ = 0;
  // Declared last, so it is destroyed first: the service is released before the trust and the
  // temporary folder it uses.
  std::unique_ptr<testhilfe::Hintergrund> dienst_;
};

TEST_F(Geraetedienst, SignInCheckRevokeAndSignOut) {
  const api::Anmeldung a = anmelden_als_anna();
  EXPECT_EQ(a.benutzer, "anna.m");
  EXPECT_EQ(a.name, "Anna Muster");
  EXPECT_EQ(a.firma, "Muster GmbH");
  EXPECT_EQ(a.geraet, api::geraetename());
  // The token is expected to be 64 characters long.
  EXPECT_EQ(a.token.size(), 64u);
  EXPECT_EQ(api::geraet_pruefen_an(basis(), a), api::Pruefergebnis::Gueltig);

  auto falsch = a;
  // Only the first character changes and the length stays the same, so the rejection comes from
  // the value and not from the length.
  falsch.token = "x" + a.token.substr(1);
  EXPECT_EQ(api::geraet_pruefen_an(basis(), falsch), api::Pruefergebnis::Abgemeldet);

  // Revoked from outside, as an administrator would.
  ASSERT_EQ(verwalten("/admin/widerrufen", R"({"benutzer":"anna.m"})"), 200);
  EXPECT_EQ(api::geraet_pruefen_an(basis(), a), api::Pruefergebnis::Abgemeldet);

  // A new sign-in gets a fresh token; SIGUSR1 revokes every device.
  const api::Anmeldung b = anmelden_als_anna();
  EXPECT_NE(b.token, a.token);
  EXPECT_EQ(api::geraet_pruefen_an(basis(), b), api::Pruefergebnis::Gueltig);
  // The signal is handled asynchronously to the next check, hence the polling with warte_bis
  // instead of a single check.
  kill(dienst_->pid(), SIGUSR1);
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] { return api::geraet_pruefen_an(basis(), b) == api::Pruefergebnis::Abgemeldet; }));

  // Signing out revokes the device at the service.
  const api::Anmeldung c = anmelden_als_anna();
  EXPECT_EQ(api::geraet_pruefen_an(basis(), c), api::Pruefergebnis::Gueltig);
  api::api_abmelden_an(basis(), c);
  EXPECT_EQ(api::geraet_pruefen_an(basis(), c), api::Pruefergebnis::Abgemeldet);
}

// With no company given, or with a pid the user does not have ("9"), the service answers with the
// choice list. Each pid keeps the type the accounts file gave it: number 1 and text "2".
TEST_F(Geraetedienst, SeveralCompaniesAskForAChoiceUntilOneIsChosen) {
  const json liste = json::parse(R"([{"pid":1,"firma":"Alpha AG"},{"pid":"2","firma":"Beta KG"}])");
  for (const std::optional<std::string>& firma :
       {std::optional<std::string>(), std::optional<std::string>("9")}) {
    auto ergebnis = api::api_anmelden_an(basis(), "bernd", "pw", firma);
    ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
    ASSERT_TRUE(std::holds_alternative<api::Auswahl>(*ergebnis));
    EXPECT_EQ(std::get<api::Auswahl>(*ergebnis).auswahl, liste);
  }
  // The page sends the chosen pid as text, whether the service gave a number or text.
  for (const auto& [pid, name] : {std::pair{"1", "Alpha AG"}, std::pair{"2", "Beta KG"}}) {
    auto ergebnis = api::api_anmelden_an(basis(), "bernd", "pw", std::string(pid));
    ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
    ASSERT_TRUE(std::holds_alternative<api::Angemeldet>(*ergebnis));
    const auto& a = std::get<api::Angemeldet>(*ergebnis).anmeldung;
    EXPECT_EQ(a.firma, name);
    // The second account has no "benutzer" field, and the user name is expected to equal the
    // login.
    EXPECT_EQ(a.benutzer, "bernd");
    EXPECT_EQ(api::geraet_pruefen_an(basis(), a), api::Pruefergebnis::Gueltig);
  }
}

TEST_F(Geraetedienst, AWrongLoginOrPasswordGivesTheServiceSentence) {
  struct Fall {
    std::string login, passwort;
  };
  // The password is sent untouched: without its blanks it is wrong.
  for (const auto& fall :
       {Fall{"anna", "Pw-\u00a7 geheim 42!"}, Fall{"anna", "falsch"}, Fall{"niemand", "pw"}}) {
    auto ergebnis = api::api_anmelden_an(basis(), fall.login, fall.passwort, std::nullopt);
    ASSERT_FALSE(ergebnis.has_value());
    // The service's sentence is expected verbatim as the error text.
    EXPECT_EQ(ergebnis.error(), "Login oder Passwort falsch.");
  }
}

TEST_F(Geraetedienst, SlowAndSilentModesHoldTheAnswer) {
  ASSERT_EQ(verwalten("/admin/modus", R"({"langsam":1500})"), 200);
  auto start = std::chrono::steady_clock::now();
  anmelden_als_anna();
  // The service is told to wait 1500 ms; 100 ms of slack is allowed for timing between the two
  // clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));

  ASSERT_EQ(verwalten("/admin/modus", R"({"stumm":true})"), 200);
  netz::Anfrage anfrage;
  anfrage.methode = netz::Methode::post;
  anfrage.url = basis() + "/api/drive_geraet.php";
  anfrage.koerper = R"({"action":"pruefen","benutzer":"a","token":"b"})";
  anfrage.zeitlimit = std::chrono::seconds(2);
  // With the 2 s limit a silent service must produce no value at all, not an error status.
  EXPECT_FALSE(netz::senden(anfrage).has_value()) << "the silent service answered";

  // An empty object turns both modes off.
  ASSERT_EQ(verwalten("/admin/modus", "{}"), 200);
  anfrage.zeitlimit = std::chrono::seconds(10);
  auto antwort = netz::senden(anfrage);
  ASSERT_TRUE(antwort.has_value()) << antwort.error();
  // The user "a" with token "b" is unknown, so a service that answers again gives 401.
  EXPECT_EQ(antwort->status, 401);
}

// Walks the folder recursively and searches every regular file for teil. The error_code overloads
// make a missing or unreadable folder end the walk with false instead of throwing.
bool enthaelt_datei(const fs::path& ordner, const std::string& teil) {
  std::error_code fehler;
  for (auto it = fs::recursive_directory_iterator(ordner, fehler);
       !fehler && it != fs::recursive_directory_iterator(); it.increment(fehler)) {
    if (!it->is_regular_file()) continue;
    if (testhilfe::lesen_was_geht(it->path()).find(teil) != std::string::npos) return true;
  }
  return false;
}

TEST_F(Geraetedienst, ThePasswordIsWrittenNowhere) {
  testhilfe::LogMitschnitt mitschnitt;
  const api::Anmeldung a = anmelden_als_anna();
  ASSERT_FALSE(a.token.empty());
  // The record goes to the credential store as after a real sign-in (Secret Service).
  ASSERT_TRUE(api::anmeldung_speichern(a).has_value());
  const std::string eintraege = (ordner_ / "eintraege.txt").string();
  // Both the output and the errors of secret-tool go to a file inside the test folder. The path is
  // single-quoted for the shell.
  const int status =
      std::system(("secret-tool search --all service NimboDrive > '" + eintraege + "' 2>&1").c_str());
  // The entry is deleted before the assertion below, so a failed search does not leave it in the
  // store.
  api::anmeldung_loeschen();
  ASSERT_EQ(WEXITSTATUS(status), 0) << testhilfe::datei_lesen(eintraege);
  // Checking and signing out add their traffic to the log capture and the service output that are
  // searched below.
  api::geraet_pruefen_an(basis(), a);
  api::api_abmelden_an(basis(), a);
  dienst_.reset();  // its output is complete once it has ended

  // The password without its outer blanks, so a trimmed copy would also be found.
  const std::string kern = "Pw-\u00a7 geheim 42!";
  for (const auto& zeile : mitschnitt.zeilen()) EXPECT_EQ(zeile.find(kern), std::string::npos) << zeile;
  for (const std::string& feld : {a.benutzer, a.token, a.name, a.firma, a.geraet})
    EXPECT_EQ(feld.find(kern), std::string::npos);
  // Neither the program's folders (HOME, XDG) nor the stand-in's output hold it; the stand-in does
  // log its sign-ins, by login.
  EXPECT_FALSE(enthaelt_datei(ordner_ / "HOME", kern));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    EXPECT_FALSE(enthaelt_datei(ordner_ / name, kern)) << name;
  const std::string gespeichert = testhilfe::datei_lesen(eintraege);
  // Finding the token proves the search reached the stored entry, which gives meaning to the
  // password's absence checked next.
  EXPECT_NE(gespeichert.find(a.token), std::string::npos)
      << "the stored entry was not found: " << gespeichert;
  EXPECT_EQ(gespeichert.find(kern), std::string::npos) << gespeichert;
  const std::string ausgabe = testhilfe::datei_lesen(log());
  EXPECT_NE(ausgabe.find("anmelden login=anna"), std::string::npos) << ausgabe;
  EXPECT_EQ(ausgabe.find(kern), std::string::npos) << ausgabe;
  EXPECT_EQ(ausgabe.find(a.token), std::string::npos) << ausgabe;
}

// With port 0 the service picks a free port and reports it after "bereit ". The wait continues
// until that line has its newline, so stoi sees the whole number: for example "bereit 41234\n" at
// pos gives substr "41234\n" and port 41234 (7 is the length of "bereit ").
TEST(GeraetedienstAufruf, PlainHttpOnAnyFreePortWithTheExampleAccounts) {
  testhilfe::TempOrdner ordner;
  const auto log = ordner / "dienst.log";
  testhilfe::datei_schreiben(log, "");
  testhilfe::Hintergrund dienst(
      {stellvertreter(), "--konten", testhilfe::quellen("tools/geraetedienst/konten-beispiel.json").string(),
       "--port", "0"},
      {}, log.string());
  int port = 0;
  ASSERT_TRUE(testhilfe::warte_bis([&] {
    const std::string text = testhilfe::datei_lesen(log);
    const auto pos = text.find("bereit ");
    if (pos == std::string::npos || text.find('\n', pos) == std::string::npos) return false;
    port = std::stoi(text.substr(pos + 7));
    return true;
  })) << testhilfe::datei_lesen(log);
  const std::string basis = "http://127.0.0.1:" + std::to_string(port);
  auto ergebnis = api::api_anmelden_an(basis, "test@nbm.example", "test", std::nullopt);
  ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
  // std::get throws if the answer was a choice, which fails this test.
  const auto& a = std::get<api::Angemeldet>(*ergebnis).anmeldung;
  EXPECT_EQ(a.benutzer, "test");
  EXPECT_EQ(api::geraet_pruefen_an(basis, a), api::Pruefergebnis::Gueltig);
  auto auswahl = api::api_anmelden_an(basis, "mehrere@nbm.example", "test", std::nullopt);
  ASSERT_TRUE(auswahl.has_value()) << auswahl.error();
  // The second example account has two companies to choose from.
  EXPECT_EQ(std::get<api::Auswahl>(*auswahl).auswahl.size(), 2u);
}

// Each broken file must make the service exit with status 1 and name a reason containing the
// expected word. The cases are: an empty file, an object instead of a list, an account without
// companies, a company without pid, and an account without password.
TEST(GeraetedienstAufruf, BrokenAccountFilesAreRefusedWithAReason) {
  testhilfe::TempOrdner ordner;
  struct Fall {
    std::string inhalt, grund;
  };
  const Fall faelle[] = {
      {"", "kein JSON"},
      {"{\"konten\": 5}", "Liste"},
      {R"([{"login":"a","passwort":"b"}])", "firmen"},
      {R"([{"login":"a","passwort":"b","firmen":[{"firma":"F"}]}])", "pid"},
      {R"([{"login":"a","firmen":[{"pid":1,"firma":"F"}]}])", "passwort"},
  };
  for (const auto& fall : faelle) {
    testhilfe::datei_schreiben(ordner / "konten.json", fall.inhalt);
    // Paths are single-quoted for the shell. Port 0 avoids clashes if a broken file were accepted.
    const std::string befehl = "'" + stellvertreter() + "' --konten '" + (ordner / "konten.json").string() +
                               "' --port 0 > '" + (ordner / "aus.txt").string() + "' 2>&1";
    const int status = std::system(befehl.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << fall.inhalt;
    EXPECT_NE(testhilfe::datei_lesen(ordner / "aus.txt").find(fall.grund), std::string::npos)
        << testhilfe::datei_lesen(ordner / "aus.txt");
  }
}

}  // namespace
