/*
 * Checks the configuration built from the embedded assets: identity, the single window, the CSP,
 * the updater's endpoint and signing key, and the permission list. It also checks the embedded
 * asset table against a SHA-256 of the page script computed here with libgcrypt. The base64
 * helpers from the test support code decode the key file and its key line and encode the digest,
 * so each value is compared as the program would read it.
 */
#include <fmt/format.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "bau_einstellungen.h"
#include "lib/app_context.h"
#include "shell/eingebettete_seite.h"
#include "support/hilfen.h"

namespace {

using testhilfe::base64;

using testhilfe::base64_lesen;

TEST(Konfiguration, WerteDerEingebautenKonfiguration) {
  auto k = nimbo::app_context(shell::eingebettete_assets());
  // On failure the error text is printed with the assertion.
  ASSERT_TRUE(k) << k.error();
  const auto& id = k->identitaet;
  EXPECT_EQ(id.produktname, "Nimbo Drive");
  EXPECT_EQ(id.programmname, "Nimbo-Drive");
  EXPECT_EQ(id.version_text, "0.1.2");
  EXPECT_EQ(id.version, (shell::Version{0, 1, 2}));
  EXPECT_EQ(id.kennung, "de.nbm.drive");
  EXPECT_EQ(id.paketname, "nimbo-drive");
  EXPECT_EQ(id.beschreibung, "Nimbo Drive \u2014 das Nimbo Drive als Laufwerk unter Windows");
  EXPECT_EQ(id.autoren, std::vector<std::string>{"NBM GmbH"});

  ASSERT_EQ(k->fenster.size(), 1u);
  const auto& f = k->fenster[0];
  EXPECT_EQ(f.label, "main");
  EXPECT_EQ(f.seite, "index.html");
  EXPECT_EQ(f.titel, "Nimbo Drive");
  EXPECT_EQ(std::make_tuple(f.breite, f.hoehe, f.min_breite, f.min_hoehe),
            std::make_tuple(460.0, 640.0, 400.0, 520.0));
  EXPECT_TRUE(f.zentriert && f.groesse_aenderbar && f.rahmen);
  EXPECT_FALSE(f.sichtbar);

  EXPECT_EQ(k->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  // The length check also catches trailing characters that an equality message could hide.
  EXPECT_EQ(k->csp.size(), 74u);
  EXPECT_TRUE(k->globale_schnittstelle);
  EXPECT_EQ(k->programme, std::vector<std::string>{"binaries/rclone"});
  EXPECT_EQ(k->installer_art, "nsis");

  EXPECT_EQ(k->updater.endpunkte,
            std::vector<std::string>{"https://" + std::string(bau::update_host) + "/dl/drive/latest.json"});
  EXPECT_EQ(k->updater.installationsmodus, "passive");
  ASSERT_EQ(k->updater.oeffentlicher_schluessel.size(), 152u);
  // 152 base64 characters with no padding decode to 152 / 4 × 3 = 114 bytes.
  auto datei = base64_lesen(k->updater.oeffentlicher_schluessel);
  EXPECT_EQ(datei.size(), 114u);
  // Exactly two newlines: a comment line and a key line, each ending in one.
  ASSERT_EQ(std::count(datei.begin(), datei.end(), '\n'), 2);
  auto erste = datei.substr(0, datei.find('\n'));
  // Starts after the first newline and drops the final one. Its length is 114 − len(erste) − 2.
  auto zweite = datei.substr(erste.size() + 1, datei.size() - erste.size() - 2);
  EXPECT_EQ(erste.rfind("untrusted comment: minisign public key: ", 0), 0u) << erste;
  // The key line: "Ed", the 8-byte key id, the 32-byte key; the comment names the same id.
  auto schluessel = base64_lesen(zweite);
  ASSERT_EQ(schluessel.size(), 42u);
  EXPECT_EQ(schluessel.substr(0, 2), "Ed");
  std::string id_hex;
  // Reads the 8 id bytes backwards, from index 9 down to 2, as upper-case hex. That gives the 16
  // characters that end the comment line.
  for (int i = 9; i >= 2; --i)
    id_hex += fmt::format("{:02X}", static_cast<unsigned char>(schluessel[std::size_t(i)]));
  EXPECT_EQ(erste.substr(erste.size() - 16), id_hex);

  // Window changes, the updater and the log are not granted.
  for (const char* gesperrt : {"fenster:zeigen", "fenster:verstecken", "updater:pruefen", "log:schreiben"})
    EXPECT_EQ(std::count(k->erlaubt.begin(), k->erlaubt.end(), gesperrt), 0) << gesperrt;
  // The subscribe permission must appear exactly once, not merely be present.
  EXPECT_EQ(std::count(k->erlaubt.begin(), k->erlaubt.end(), "ereignis:abonnieren"), 1);
}

TEST(Konfiguration, AssetsUndHashDesEingebautenSkripts) {
  auto a = shell::eingebettete_assets();
  std::vector<std::string> pfade;
  for (const auto& e : a.tabelle) pfade.emplace_back(e.pfad);
  // Sorted first because the order of the table is not part of the check.
  std::sort(pfade.begin(), pfade.end());
  EXPECT_EQ(pfade, (std::vector<std::string>{"/app.js", "/index.html", "/logo.png"}));

  // A non-null version string confirms libgcrypt is usable before it is asked to hash.
  ASSERT_NE(gcry_check_version(nullptr), nullptr);
  auto skript = testhilfe::seitendatei("app.js");
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, skript.data(), skript.size());
  // 8 characters of "'sha256-", plus 44 base64 characters for the 32-byte digest, plus the closing
  // quote give the 53 checked below.
  const std::string erwartet = "'sha256-" + base64(digest, sizeof digest) + "'";
  ASSERT_EQ(a.globale_hashes.size(), 1u);
  EXPECT_EQ(a.globale_hashes[0], erwartet);
  EXPECT_EQ(a.globale_hashes[0].size(), 53u);
  // index.html is listed with no page-specific hashes of its own.
  EXPECT_EQ(a.seiten_hashes, (std::map<std::string, std::vector<std::string>>{{"/index.html", {}}}));
}

}  // namespace
