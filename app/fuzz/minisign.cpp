// The minisign public key and signature files of an update package, and the package checked with them.
// The input is the key file, a NUL, the signature file, a NUL and the signed bytes; both files reach the
// reader as Base64 of the whole file, as the configuration and the manifest carry them.

#include <string>

#include "basis/base64.h"
#include "basis/gcrypt.h"
#include "lib/update_minisign.h"
#include "pruefen.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!basis::gcrypt_starten()) fuzz::fund("libgcrypt startet nicht");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto eingabe = fuzz::als_text(daten, groesse);

  // Strict Base64: every byte string has exactly one text, so an accepted text is the writer's own.
  if (const auto bytes = nimbo::base64_lesen(eingabe))
    fuzz::pruefen(basis::base64(*bytes) == eingabe, "Base64 hat einen zweiten Text");
  fuzz::pruefen(nimbo::base64_lesen(basis::base64(eingabe)) == std::string(eingabe),
                "Base64 übersteht den Kreis nicht");

  auto rest = eingabe;
  const auto schluessel = fuzz::teil(rest, std::string_view("\0", 1));
  const auto signatur = fuzz::teil(rest, std::string_view("\0", 1));
  const auto paket = rest;
  const auto kommentar = nimbo::minisign_pruefen(basis::base64(schluessel), basis::base64(signatur), paket);
  if (!kommentar) return 0;
  (void)nimbo::signierte_version(*kommentar);
  // The trusted comment is the signature file's, and the signature holds for these bytes only.
  fuzz::pruefen(signatur.find("trusted comment: " + *kommentar) != std::string_view::npos,
                "fremder Kommentar");
  std::string anders(paket);
  if (anders.empty())
    anders = "x";
  else
    anders[anders.size() / 2] ^= 0x01;
  fuzz::pruefen(!nimbo::minisign_pruefen(basis::base64(schluessel), basis::base64(signatur), anders),
                "Signatur gilt auch für veränderte Daten");
  return 0;
}
