/*
 * Builds the shell context that tests share: one main window, a fixed content policy, a version
 * and three granted calls, under the id the caller gives. seitenrichtlinie extends that same
 * policy with a script-src that allows exactly the given script, by its base64-encoded SHA-256
 * hash.
 */
#include "support/shell_kontext.h"

#include <gcrypt.h>

#include <utility>

#include "support/hilfen.h"

namespace testhilfe {

namespace {
const char* const richtlinie = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
}  // namespace

shell::Kontext test_kontext(std::string kennung) {
  shell::Kontext k;
  k.identitaet.produktname = "Nimbo Drive";
  k.identitaet.kennung = std::move(kennung);
  k.identitaet.version_text = "2.5.0";
  k.identitaet.version = {2, 5, 0};
  shell::FensterKonfig f;
  f.label = "main";
  f.seite = "index.html";
  f.titel = "Nimbo Drive – Prüfung";
  f.breite = 460;
  f.hoehe = 640;
  f.min_breite = 400;
  f.min_hoehe = 520;
  k.fenster.push_back(f);
  k.csp = richtlinie;
  k.erlaubt = {"app:version", "fenster:sichtbar", "ereignis:abonnieren"};
  return k;
}

std::string seitenrichtlinie(const std::string& skript) {
  unsigned char d[32];
  // Hashes the script bytes exactly as given, so the page's script must match them byte for byte.
  gcry_md_hash_buffer(GCRY_MD_SHA256, d, skript.data(), skript.size());
  return std::string(richtlinie) + "; script-src 'self' 'sha256-" + base64(d, sizeof d) + "'";
}

}  // namespace testhilfe
