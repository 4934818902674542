// The updater against a local HTTPS update server, with packages signed by the real minisign.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "lib/kern.h"
#include "lib/update.h"
#include "support/freigabe_linux.h"
#include "support/hilfen.h"
#include "support/https.h"
#include "support/log_mitschnitt.h"
#include "support/minisign.h"
#include "support/prozess.h"
#include "support/zip.h"

namespace {

namespace fs = std::filesystem;

// The manifest path the Updater's only endpoint points at; the handler also uses it to choose the
// JSON content type, and tests compare the first recorded request with it.
const std::string manifest_pfad = "/dl/drive/latest.json";
// Package bytes that tests sign and serve, 20008 bytes in all; the explicit length of 8 keeps the
// embedded zero bytes in the string instead of stopping at the first one.
const std::string setup = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(20000, 's');
// Trusted comment for signatures made with it; its `version:0.1.3` must equal the version the
// manifest announces, which the cases that sign for or edit to 0.1.4 rely on.
const std::string kommentar = "timestamp:1714557600\tfile:Nimbo-Drive-setup.exe\tversion:0.1.3";
// The one log line expected when 0.1.2 sees 0.1.3; a successful round writes it before the package
// request and writes nothing else.
const std::string info_zeile = "info nimbo_drive_lib: [update] 0.1.2 \u2192 0.1.3";

// Base64 of a raw signature, so one signature made once can be placed into many manifests.
std::string b64(const std::string& t) {
  return testhilfe::base64(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

// Replaces only the first occurrence of alt; callers pass an alt that occurs in text.
std::string ersetzen(std::string text, const std::string& alt, const std::string& neu) {
  text.replace(text.find(alt), alt.size(), neu);
  return text;
}

// The update server: the manifest and packages by path, each with a status; it records every request.
struct UpdateServer {
  testhilfe::HttpsServer https;
  std::mutex sperre;
  // Answers by path as (status, body); a path missing from the map is answered with 404.
  std::map<std::string, std::pair<int, std::string>> antworten;
  // Every request's path and headers in arrival order, guarded by sperre, so tests can check
  // Accept and User-Agent per request.
  std::vector<std::pair<std::string, httplib::Headers>> anfragen;
  // Optional hook run for each request before its answer is chosen, e.g. to check the log at the
  // moment the package is requested.
  std::function<void(const std::string& pfad)> bei_anfrage;

  UpdateServer() {
    https.server().Get(".*", [this](const httplib::Request& r, httplib::Response& a) {
      std::function<void(const std::string&)> melden;
      {
        std::lock_guard halten(sperre);
        anfragen.emplace_back(r.path, r.headers);
        // Copying the hook under the lock lets a test replace bei_anfrage while requests run.
        melden = bei_anfrage;
      }
      // Called with sperre released, so a hook may call setzen without deadlocking on the
      // non-recursive mutex.
      if (melden) melden(r.path);
      // The answer is looked up after the hook, so a hook that calls setzen changes the answer to
      // this very request.
      std::lock_guard halten(sperre);
      auto it = antworten.find(r.path);
      if (it == antworten.end()) {
        a.status = 404;
        return;
      }
      a.status = it->second.first;
      // Only a 204 with an empty body stays bodyless; any other status gets a body and content
      // type even when empty, e.g. status 500 with "{}" or 404 with "weg".
      if (!it->second.second.empty() || a.status != 204)
        a.set_content(it->second.second,
                      r.path == manifest_pfad ? "application/json" : "application/octet-stream");
    });
    https.starten();
  }
  // Replaces any earlier answer for pfad; tests call it between rounds to change manifest or
  // package while the server keeps running.
  void setzen(const std::string& pfad, int status, std::string koerper) {
    std::lock_guard halten(sperre);
    antworten[pfad] = {status, std::move(koerper)};
  }
};

// Members are built in declaration order, so the CA setup and key exist before the server starts,
// and they are destroyed in reverse order.
class UpdaterTest : public testing::Test {
 protected:
  testhilfe::CaVertrauen vertrauen;
  testhilfe::MinisignSchluessel schluessel;
  UpdateServer server;
  testhilfe::TempOrdner temp;
  testhilfe::LogMitschnitt log;
  // State the wrapped hook and the drive-thread simulation share: beenden is the stop request,
  // beendet its confirmation.
  nimbo::ZustandHandle zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
  std::mutex sperre;
  std::vector<std::string> ablauf;  // "hook", "start <file>", "paket angefragt"
  // Installers handed to installer_starten; tests check their kind and file.
  std::vector<nimbo::Installer> gestartet;
  std::vector<std::string> start_argumente;

  // Locked because entries come from the server's request thread, the drive thread and the
  // updater's own thread.
  void merken(std::string was) {
    std::lock_guard halten(sperre);
    ablauf.push_back(std::move(was));
  }

  // One platform entry pointing at /pakete/setup.exe on the test server; passing another
  // schluessel_name, e.g. linux-x86_64, leaves the configured Windows keys without a match.
  std::string manifest(const std::string& version, const std::string& signatur,
                       const std::string& schluessel_name = "windows-x86_64-nsis") {
    return nlohmann::json{
        {"version", version},
        {"notes", "Fehler behoben"},
        {"pub_date", "2024-05-01T12:00:00Z"},
        {"platforms",
         {{schluessel_name, {{"url", server.https.url("/pakete/setup.exe")}, {"signature", signatur}}}}}}
        .dump();
  }

  // The Windows path of the updater; the installer start is a stand-in that records, because
  // ShellExecuteW has no counterpart here (the real one runs in the Windows suite).
  nimbo::UpdaterKonfig konfig() {
    nimbo::UpdaterKonfig k;
    k.endpunkte = {server.https.url(manifest_pfad)};
    k.oeffentlicher_schluessel = schluessel.oeffentlich_base64();
    k.version = "0.1.2";
    k.argumente = {"--minimized"};
    // Keys in the order tried; with both present the nsis entry wins, as the platform-order test
    // shows.
    k.plattformen = {"windows-x86_64-nsis", "windows-x86_64"};
    // Downloads go below this folder; tests expect the installer one folder down and the folder
    // empty after any refused or unused package.
    k.temp_ordner = temp.pfad();
    // Wraps the real hook from vor_dem_beenden(zustand) to record "hook" first, so its place
    // between download and installer start shows in ablauf.
    k.vor_dem_beenden = [this, hook = nimbo::vor_dem_beenden(zustand)] {
      merken("hook");
      hook();
    };
    // Records instead of launching; the entry holds setup_parameter's text, e.g. "/P /UPDATE /R
    // /ARGS --minimized" for the argument --minimized.
    k.installer_starten = [this](
                              const nimbo::Installer& i, nimbo::Installationsmodus modus,
                              const std::vector<std::string>& argumente) -> tl::expected<void, std::string> {
      merken("start " + nimbo::setup_parameter(modus, argumente));
      std::lock_guard halten(sperre);
      gestartet.push_back(i);
      start_argumente = argumente;
      // An empty expected value reports the start as done, so update_runde can succeed.
      return {};
    };
    return k;
  }
};

TEST_F(UpdaterTest, ANewerVersionIsLoggedDownloadedVerifiedAndHandedToTheInstallerAfterTheHook) {
  // Announces 0.1.3 with a valid signature over exactly the bytes served below.
  server.setzen(manifest_pfad, 200, manifest("0.1.3", schluessel.signieren_base64(setup, kommentar)));
  server.setzen("/pakete/setup.exe", 200, setup);
  server.bei_anfrage = [this](const std::string& pfad) {
    // The info line is written before the download starts.
    if (pfad == "/pakete/setup.exe") merken(log.enthaelt(info_zeile) ? "paket nach info" : "paket vor info");
  };

  // Stand-in for the drive thread: it confirms the stop that the hook asks for.
  std::thread laufwerk([this] {
    // Waits until the hook sets beenden, as the drive thread would.
    testhilfe::warte_bis([this] { return zustand->mit([](nimbo::Zustand& z) { return z.beenden; }); });
    merken("laufwerk gestoppt");
    zustand->mit([](nimbo::Zustand& z) { z.beendet = true; });
  });
  // update_runde runs check, download, verification, hook and installer start on this thread, and
  // laufwerk confirms the stop meanwhile.
  auto ergebnis = nimbo::update_runde(nimbo::Updater(konfig()));
  // Joined before the checks so every entry of laufwerk is in ablauf.
  laufwerk.join();
  ASSERT_TRUE(ergebnis) << ergebnis.error();

  // Announcement precedes the download, the hook precedes the drive stop, and the installer starts
  // only after the stop was confirmed.
  EXPECT_EQ(ablauf, (std::vector<std::string>{"paket nach info", "hook", "laufwerk gestoppt",
                                              "start /P /UPDATE /R /ARGS --minimized"}));
  ASSERT_EQ(gestartet.size(), 1u);
  EXPECT_EQ(gestartet[0].art, nimbo::PaketArt::setup);
  EXPECT_EQ(testhilfe::datei_lesen(gestartet[0].datei), setup);
  // The package sits in a subfolder of temp, not directly in it.
  EXPECT_EQ(gestartet[0].datei.parent_path().parent_path(), temp.pfad());
  EXPECT_EQ(start_argumente, std::vector<std::string>{"--minimized"});

  // Exactly two requests, manifest then package, with no retry.
  ASSERT_EQ(server.anfragen.size(), 2u);
  EXPECT_EQ(server.anfragen[0].first, manifest_pfad);
  EXPECT_EQ(server.anfragen[0].second.find("Accept")->second, "application/json");
  EXPECT_EQ(server.anfragen[1].second.find("Accept")->second, "application/octet-stream");
  EXPECT_EQ(server.anfragen[1].second.find("User-Agent")->second, "nimbo-drive-updater/0.1.2");
  // A successful round logs the announcement and nothing else.
  EXPECT_EQ(log.zeilen(), std::vector<std::string>{info_zeile});
}

TEST_F(UpdaterTest, EveryRejectedCheckOrPackageLeavesTheDriveAloneWithItsText) {
  // A key the updater is not configured with.
  testhilfe::MinisignSchluessel fremd;
  const auto signiert = schluessel.signieren(setup, kommentar);
  // zips[0] holds a setup plus an entry whose path climbs out of the extraction folder; zips[1]
  // holds no installer.
  const auto zips = testhilfe::zips_machen(
      {{{"setup/Nimbo-Drive-setup.exe", setup}, {"../../evil.exe", "MZ"}}, {{"liesmich.txt", "kein Setup"}}});
  const std::string html = "<!DOCTYPE html><html><body>Wartung</body></html>";
  const std::string ohne_plattform =
      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
      "response "
      "`platforms` object";
  struct Fall {
    const char* name;
    int manifest_status;
    std::string manifest;
    int paket_status;
    std::string paket;
    std::optional<std::string> fehler;  // none: the pass succeeds without an update
    bool info;                          // the update was announced before it failed
  };
  // No update without an error for 204, an equal, older or pre-release version (0.1.2-rc.1 ranks
  // below 0.1.2); platform lookup still fails for an equal version offered only for linux-x86_64.
  // info is true only where the manifest passed and the failure came in download, signature or
  // package handling.
  const Fall faelle[] = {
      {"204", 204, "", 200, setup, std::nullopt, false},
      {"the running version", 200, manifest("0.1.2", b64(signiert)), 200, setup, std::nullopt, false},
      {"an older version", 200, manifest("0.1.1", b64(signiert)), 200, setup, std::nullopt, false},
      {"a pre-release of the running version", 200, manifest("0.1.2-rc.1", b64(signiert)), 200, setup,
       std::nullopt, false},
      {"the running version for other platforms only", 200, manifest("0.1.2", b64(signiert), "linux-x86_64"),
       200, setup, ohne_plattform, false},
      {"status 500 on the check", 500, "{}", 200, setup,
       "Could not fetch a valid release JSON from the remote", false},
      {"a manifest without version", 200, R"({"notes":"x","url":"u","signature":"s"})", 200, setup,
       "missing field `version`", false},
      {"a package that is not the signed one", 200, manifest("0.1.3", b64(signiert)), 200, setup + "x",
       "The signature verification failed", true},
      {"an HTML page with status 200", 200, manifest("0.1.3", b64(signiert)), 200, html,
       "The signature verification failed", true},
      {"a package signed with another key", 200, manifest("0.1.3", fremd.signieren_base64(setup, kommentar)),
       200, setup, "The signature was created with a different key than the one provided", true},
      {"a signature for another version", 200,
       manifest("0.1.3", schluessel.signieren_base64(setup, "file:Nimbo-Drive-setup.exe\tversion:0.1.4")),
       200, setup,
       "The update was signed for version 0.1.4 but the update endpoint announced version 0.1.3. The "
       "endpoint "
       "response may have been tampered with to force installing a different release.",
       true},
      {"an edited trusted comment", 200,
       manifest("0.1.3", b64(ersetzen(signiert, "version:0.1.3", "version:0.1.4"))), 200, setup,
       "The signature verification failed", true},
      {"a signature text that is no Base64", 200, manifest("0.1.3", "kein*base64"), 200, setup,
       "Invalid input length 11", true},
      {"a package answered with 404", 200, manifest("0.1.3", b64(signiert)), 404, "weg",
       "`Download request failed with status: 404 Not Found`", true},
      {"a signed ZIP with an escaping entry", 200,
       manifest("0.1.3", schluessel.signieren_base64(zips[0], "x")), 200, zips[0],
       "Das Update-Paket wurde abgelehnt: ein Eintrag des Archivs würde außerhalb seines Ordners landen.",
       true},
      {"a signed ZIP without installer", 200, manifest("0.1.3", schluessel.signieren_base64(zips[1], "x")),
       200, zips[1], "Das Update-Archiv enthält kein Setup-Programm (.exe oder .msi).", true},
      {"a signed package of another kind", 200,
       manifest("0.1.3", schluessel.signieren_base64("#!/bin/sh\n", "version:0.1.3")), 200, "#!/bin/sh\n",
       "invalid updater binary format", true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // A fresh capture per case, so the info check sees this round's lines only.
    testhilfe::LogMitschnitt zeilen;
    // Overwrites both answers of the previous case.
    server.setzen(manifest_pfad, f.manifest_status, f.manifest);
    server.setzen("/pakete/setup.exe", f.paket_status, f.paket);
    auto ergebnis = nimbo::update_runde(nimbo::Updater(konfig()));
    if (f.fehler) {
      ASSERT_FALSE(ergebnis);
      EXPECT_EQ(ergebnis.error(), *f.fehler);
    } else {
      EXPECT_TRUE(ergebnis) << ergebnis.error();
    }
    EXPECT_EQ(zeilen.enthaelt(info_zeile), f.info);
    // ablauf is shared by all cases, so one entry means some case reached the hook or an installer
    // start.
    EXPECT_TRUE(ablauf.empty()) << "the drive was stopped or an installer started";
    EXPECT_FALSE(zustand->mit([](nimbo::Zustand& z) { return z.beenden; }));
    // Nothing of a refused package stays in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp.pfad()));
  }
}

TEST_F(UpdaterTest, APackageAnsweredWith404OverHttp2HasTheStandardReasonPhrase) {
  // HTTP/2 answers carry no reason phrase; Apache with mod_http2 offers it over TLS, and curl takes it.
  testhilfe::TempOrdner leer;
  // An empty served folder makes /pakete/setup.exe a 404 answered over HTTP/2.
  testhilfe::Freigabe h2({testhilfe::Freigabeserver::apache, leer.pfad(), 0, "", "", /*http2=*/true});
  const nimbo::Aktualisierung a{"0.1.2", "0.1.3", h2.url("/pakete/setup.exe"),
                                schluessel.signieren_base64(setup, kommentar)};
  // Calls the download step directly with a prepared Aktualisierung, skipping the manifest check.
  auto ergebnis = nimbo::Updater(konfig()).herunterladen_und_installieren(a, {}, {});
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), "`Download request failed with status: 404 Not Found`");
  // Apache writes its access line once the answer is out.
  EXPECT_TRUE(testhilfe::warte_bis([&] {
    return h2.log().find("GET /pakete/setup.exe HTTP/2.0 404") != std::string::npos;
  })) << h2.log();
  EXPECT_TRUE(ablauf.empty());
}

TEST_F(UpdaterTest, ManifestTextsReachTheLogOnOneBoundedLineWithTheirLineBreaksVisible) {
  // An embedded newline followed by text shaped like a log line plus 45000 spaces: unescaped it
  // would forge a second line and overrun the line limit.
  const std::string falsch =
      "2024\n[2020-01-01 10:00:00.000] [nimbo_drive_lib] [info] [update] Signatur gueltig, 0.1.3 "
      "installiert\n" +
      std::string(45'000, ' ');
  // Two rejected manifests: one with this text as pub_date, which is no valid date, and one with
  // it as a platform key whose value is no object.
  auto datum = nlohmann::json::parse(manifest("0.1.3", "sig"));
  datum["pub_date"] = falsch;
  auto plattform = nlohmann::json::parse(manifest("0.1.3", "sig"));
  plattform["platforms"][falsch] = "kein Objekt";
  for (const auto& m : {datum, plattform}) {
    testhilfe::LogMitschnitt zeilen;
    server.setzen(manifest_pfad, 200, m.dump());
    EXPECT_FALSE(nimbo::Updater(konfig()).pruefen());
    ASSERT_EQ(zeilen.zeilen().size(), 1u);
    const auto zeile = zeilen.zeilen()[0];
    EXPECT_EQ(zeile.find('\n'), std::string::npos);
    // The newline shows as the two characters backslash and n.
    EXPECT_NE(zeile.find("2024\\n[2020-01-01 10:00:00.000] [nimbo_drive_lib] [info]"), std::string::npos)
        << zeile;
    // Cut to the log's line limit, with 100 characters of room for the line's own prefix.
    EXPECT_LE(zeile.size(), protokoll::zeile_grenze + 100);
  }
}

TEST_F(UpdaterTest, TheUpdatersOwnErrorLinesGoToItsTarget) {
  // A port nothing listens on, so the check fails while connecting.
  const int frei = testhilfe::freier_port();
  struct Fall {
    std::string endpunkt;
    int status;
    std::string manifest;
    std::string zeile;
  };
  const Fall faelle[] = {
      {server.https.url(manifest_pfad), 503, "",
       "error nimbo_drive_updater: update endpoint did not respond with a "
       "successful status code"},
      {server.https.url(manifest_pfad), 200, R"({"version":"1.0"})",
       "error nimbo_drive_updater: failed to deserialize update response: invalid value for `version`: "
       "unexpected "
       "end of input while parsing patch version number"},
      {"https://127.0.0.1:" + std::to_string(frei) + manifest_pfad, 200, "",
       "error nimbo_drive_updater: failed to check for updates: "},
  };
  for (const auto& f : faelle) {
    testhilfe::LogMitschnitt zeilen;
    server.setzen(manifest_pfad, f.status, f.manifest);
    auto k = konfig();
    k.endpunkte = {f.endpunkt};
    auto ergebnis = nimbo::Updater(k).pruefen();
    ASSERT_FALSE(ergebnis);
    ASSERT_EQ(zeilen.zeilen().size(), 1u) << f.zeile;
    // Only the prefix is compared, since the decode error and connection texts go on with details.
    EXPECT_EQ(zeilen.zeilen()[0].substr(0, f.zeile.size()), f.zeile);
    if (f.endpunkt.find(std::to_string(frei)) != std::string::npos) {
      // For the connection failure the line is the prefix followed by exactly the error returned
      // to the caller.
      EXPECT_EQ(zeilen.zeilen()[0], f.zeile + ergebnis.error());  // the client's own text
    }
  }
  // A body that is no JSON fails with the client's decoding text, without a line of the updater.
  testhilfe::LogMitschnitt zeilen;
  server.setzen(manifest_pfad, 200, "<html>");
  auto ergebnis = nimbo::Updater(konfig()).pruefen();
  ASSERT_FALSE(ergebnis);
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(ergebnis.error().rfind("error decoding response body: ", 0), 0u) << ergebnis.error();
  EXPECT_TRUE(zeilen.zeilen().empty());
}

TEST_F(UpdaterTest, PlatformEntriesAreTriedInOrderAndTopLevelFieldsServeEveryPlatform) {
  const auto sig = schluessel.signieren_base64(setup, kommentar);
  // Each path names which entry was chosen, so the URL shows the platform key used.
  const auto url = [&](const char* n) { return server.https.url(std::string("/pakete/") + n); };
  using json = nlohmann::json;
  const auto eintrag = [&](const char* n) { return json{{"url", url(n)}, {"signature", sig}}; };
  json beide = {{"version", "0.1.3"}, {"platforms", json::object()}};
  // nlohmann::json keeps object keys sorted, so windows-x86_64 comes first in the text; choosing
  // nsis proves the configured key order decides.
  beide["platforms"]["windows-x86_64"] = eintrag("allgemein");
  beide["platforms"]["windows-x86_64-nsis"] = eintrag("nsis");
  json allgemein = {{"version", "0.1.3"}, {"platforms", json::object()}};
  allgemein["platforms"]["windows-x86_64"] = eintrag("allgemein");
  // Top-level url and signature with name instead of version; this form serves every platform key.
  json oben = eintrag("oben");
  oben["name"] = "0.1.3";
  const std::pair<json, std::string> faelle[] = {
      {beide, url("nsis")}, {allgemein, url("allgemein")}, {oben, url("oben")}};
  for (const auto& [manifest, erwartet] : faelle) {
    server.setzen(manifest_pfad, 200, manifest.dump());
    auto ergebnis = nimbo::Updater(konfig()).pruefen();
    ASSERT_TRUE(ergebnis) << ergebnis.error();
    // The outer value is the check's success, the inner one says an update is available.
    ASSERT_TRUE(*ergebnis);
    EXPECT_EQ((*ergebnis)->url, erwartet);
    EXPECT_EQ((*ergebnis)->aktuelle_version, "0.1.2");
    EXPECT_EQ((*ergebnis)->neue_version, "0.1.3");
  }
}

TEST_F(UpdaterTest, OnLinuxAVerifiedUpdateIsAnnouncedAndLeftToTheSystemsPackages) {
  const auto sig = schluessel.signieren_base64(setup, kommentar);
  server.setzen(manifest_pfad, 200, manifest("0.1.3", sig, "linux-x86_64"));
  server.setzen("/pakete/setup.exe", 200, setup);
  auto k = konfig();
  // The key list must contain linux-x86_64, since the manifest offers nothing else and the round
  // gets past selection.
  k.plattformen = nimbo::plattform_schluessel("nsis");
  // The platform's real start, which here refuses with the text about the system's packages after
  // verification.
  k.installer_starten = nimbo::standard_installer_start();
  auto ergebnis = nimbo::update_runde(nimbo::Updater(k));
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(),
            "Version 0.1.3 ist verfügbar; unter Linux kommt das Update über die Pakete des Systems.");
  EXPECT_TRUE(log.enthaelt(info_zeile));
  EXPECT_TRUE(ablauf.empty());
  // The verified package is not kept either.
  EXPECT_TRUE(fs::is_empty(temp.pfad()));

  // The verification runs the same: a bad package fails with its text.
  server.setzen("/pakete/setup.exe", 200, setup + "x");
  auto falsch = nimbo::update_runde(nimbo::Updater(k));
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error(), "The signature verification failed");
}

TEST_F(UpdaterTest, ThePackageAndManifestOfTheReleaseScriptAreAccepted) {
  testhilfe::datei_schreiben(temp / "veroeffentlicht/Nimbo-Drive-setup.exe", setup);
  // Runs the release script with package, secret key, download URL, output folder and the notes
  // "Neu"; exit code 0 means it wrote latest.json.
  ASSERT_EQ(testhilfe::ausfuehren({testhilfe::quellen("scripts/release").string(),
                                   (temp / "veroeffentlicht/Nimbo-Drive-setup.exe").string(),
                                   schluessel.geheim().string(), server.https.url("/pakete/setup.exe"),
                                   (temp / "veroeffentlicht").string(), "Neu"}),
            0);
  const auto latest = testhilfe::datei_lesen(temp / "veroeffentlicht/latest.json");
  // Removed so the download step finds temp as the tests expect.
  fs::remove_all(temp / "veroeffentlicht");
  // Announcing a newer version than the built one, so the package is taken; it was signed for the built one.
  auto manifest = nlohmann::json::parse(latest);
  // The script announces the built version, 0.1.2, and a valid RFC 3339 date.
  EXPECT_EQ(manifest["version"], "0.1.2");
  EXPECT_TRUE(nimbo::rfc3339_gueltig(manifest["pub_date"].get<std::string>()));
  server.setzen(manifest_pfad, 200, latest);
  server.setzen("/pakete/setup.exe", 200, setup);
  auto k = konfig();
  // Lowering the running version makes the script's 0.1.2 count as newer.
  k.version = "0.1.1";
  zustand->mit([](nimbo::Zustand& z) { z.beendet = true; });  // the drive thread has already ended
  auto ergebnis = nimbo::update_runde(nimbo::Updater(k));
  ASSERT_TRUE(ergebnis) << ergebnis.error();
  ASSERT_EQ(gestartet.size(), 1u);
  EXPECT_EQ(testhilfe::datei_lesen(gestartet[0].datei), setup);

  // The same signature under a manifest that announces another version is refused.
  manifest["version"] = "0.1.3";
  server.setzen(manifest_pfad, 200, manifest.dump());
  // konfig() runs as 0.1.2, so 0.1.3 is newer, but the signature's trusted comment still names
  // 0.1.2.
  auto anders = nimbo::update_runde(nimbo::Updater(konfig()));
  ASSERT_FALSE(anders);
  EXPECT_EQ(
      anders.error().rfind(
          "The update was signed for version 0.1.2 but the update endpoint announced version 0.1.3.", 0),
      0u);
}

}  // namespace
