// Signatures made by the real minisign with a key pair of the test's own.
#include <gtest/gtest.h>

#include "lib/update_minisign.h"
#include "support/minisign.h"

namespace {

using testhilfe::base64;
using testhilfe::MinisignSchluessel;

// Base64 of arbitrary bytes, the form the verifier expects for every key and signature argument;
// the cast only reinterprets the string's chars as unsigned for testhilfe::base64.
std::string b64(const std::string& t) {
  return base64(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

// The signature file's line n (0-based), replaced.
std::string zeile_ersetzen(const std::string& datei, int n, const std::string& neu) {
  std::string aus;
  std::size_t anfang = 0;
  // The loop runs while anfang <= size, so text after the last newline, even an empty one, counts
  // as one more line: "a\nb\n" splits into "a", "b" and "" and reassembles to "a\nb\n" with its
  // trailing newline. An n past the last line leaves the text unchanged.
  for (int i = 0; anfang <= datei.size(); ++i) {
    auto ende = datei.find('\n', anfang);
    if (ende == std::string::npos) ende = datei.size();
    aus += (i == n ? neu : datei.substr(anfang, ende - anfang));
    // A newline is added back only where the input had one, so a final line without a newline
    // stays without one.
    if (ende < datei.size()) aus += '\n';
    anfang = ende + 1;
  }
  return aus;
}

std::string zeile(const std::string& datei, int n) {
  std::size_t anfang = 0;
  // Skips n newlines, then cuts at the next one; on the last line find gives npos and substr
  // clamps the length to the rest of the text.
  for (int i = 0; i < n; ++i) anfang = datei.find('\n', anfang) + 1;
  return datei.substr(anfang, datei.find('\n', anfang) - anfang);
}

// The explicit length 25 keeps the embedded NUL byte (2 + 1 + 1 + 1 + 20 characters); without it
// the string would end after the third byte. The 5000 filler bytes give the changed-byte case room
// at index 4000.
const std::string paket = std::string("MZ\x90\0\x03 setup program bytes", 25) + std::string(5000, 'x');

TEST(Minisign, PrehashedAndLegacySignaturesOfTheRealToolVerifyAndYieldTheTrustedComment) {
  MinisignSchluessel schluessel;
  // Every check runs for both kinds of signature the helper makes; the bool selects the legacy
  // kind.
  for (bool alt : {false, true}) {
    SCOPED_TRACE(alt ? "legacy" : "prehashed");
    const auto kommentar = "timestamp:1714557600\tfile:Nimbo-Drive-setup.exe\tversion:0.1.3";
    auto ergebnis = nimbo::minisign_pruefen(schluessel.oeffentlich_base64(),
                                            schluessel.signieren_base64(paket, kommentar, alt), paket);
    ASSERT_TRUE(ergebnis) << ergebnis.error();
    // On success the verifier yields the trusted comment exactly as signed, tabs included.
    EXPECT_EQ(*ergebnis, kommentar);
  }
}

TEST(Minisign, AlteredPackagesCommentsAndKeysAreRejected) {
  MinisignSchluessel schluessel, fremd;
  for (bool alt : {false, true}) {
    SCOPED_TRACE(alt ? "legacy" : "prehashed");
    const auto datei = schluessel.signieren(paket, "version:0.1.3", alt);
    const auto k = schluessel.oeffentlich_base64();
    struct Fall {
      const char* name;
      std::string schluessel, signatur, daten, fehler;
    };
    std::string geaendert = paket;
    // Flips the lowest bit of byte 4000, inside the 'x' filler, so the length stays 5025 and only
    // the content differs.
    geaendert[4000] ^= 1;
    // Key line of the other pair with this pair's key id: only the key bytes differ.
    auto eigene = nimbo::base64_lesen(zeile(schluessel.oeffentlich(), 1)).value();
    auto andere = nimbo::base64_lesen(zeile(fremd.oeffentlich(), 1)).value();
    // Keeps the first 10 decoded bytes, the algorithm and key id in the minisign key layout, from
    // this pair and the rest from the other pair, so the key-id comparison passes and only the
    // signature check itself can catch the mismatch.
    const auto gleiche_id =
        zeile_ersetzen(fremd.oeffentlich(), 1, b64(eigene.substr(0, 10) + andere.substr(10)));
    // Only a key-id mismatch has its own message; any other change to the data, the key or the
    // trusted comment ends as a failed verification, and input with the wrong structure, including
    // a key and a signature swapped, ends as an encoding error.
    const Fall faelle[] = {
        {"one byte of the package changed", k, b64(datei), geaendert, "The signature verification failed"},
        {"trusted comment edited", k, b64(zeile_ersetzen(datei, 2, "trusted comment: version:0.1.4")), paket,
         "The signature verification failed"},
        {"signed with another key", fremd.oeffentlich_base64(), b64(datei), paket,
         "The signature was created with a different key than the one provided"},
        {"another key under the same key id", b64(gleiche_id), b64(datei), paket,
         "The signature verification failed"},
        {"trusted comment line missing", k, b64(zeile_ersetzen(datei, 2, "version:0.1.3")), paket,
         "Invalid encoding in minisign data"},
        {"signature line cut short", k, b64(zeile_ersetzen(datei, 1, zeile(datei, 1).substr(0, 96))), paket,
         "Invalid encoding in minisign data"},
        {"only two lines", k, b64(zeile(datei, 0) + "\n" + zeile(datei, 1) + "\n"), paket,
         "Invalid encoding in minisign data"},
        {"an HTML page instead of a signature file", k, b64("<html><body>Not found</body></html>"), paket,
         "Invalid encoding in minisign data"},
        {"public key in place of the signature", k, k, paket, "Invalid encoding in minisign data"},
        {"signature in place of the public key", b64(datei), b64(datei), paket,
         "Invalid encoding in minisign data"},
    };
    for (const auto& f : faelle) {
      SCOPED_TRACE(f.name);
      auto ergebnis = nimbo::minisign_pruefen(f.schluessel, f.signatur, f.daten);
      ASSERT_FALSE(ergebnis);
      EXPECT_EQ(ergebnis.error(), f.fehler);
    }
  }
}

TEST(Minisign, AnUnknownSignatureAlgorithmIsNoMinisignData) {
  MinisignSchluessel schluessel;
  const auto datei = schluessel.signieren(paket, "x");
  // The second line of the signature file is the base64 signature; byte 1 is the second byte of
  // its algorithm marker, so 'X' there gives an algorithm the verifier does not know.
  auto roh = nimbo::base64_lesen(zeile(datei, 1)).value();
  roh[1] = 'X';
  auto ergebnis = nimbo::minisign_pruefen(schluessel.oeffentlich_base64(),
                                          b64(zeile_ersetzen(datei, 1, b64(roh))), paket);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), "Invalid encoding in minisign data");
}

TEST(Minisign, TextsThatAreNoBase64FailWithTheDecodersText) {
  MinisignSchluessel schluessel;
  const auto sig = schluessel.signieren_base64(paket, "x");
  auto a = nimbo::minisign_pruefen("kein base64!", sig, paket);
  ASSERT_FALSE(a);
  // 32 is the blank at index 4 of "kein base64!"; the decoder's own text is passed through
  // unchanged as the error.
  EXPECT_EQ(a.error(), "Invalid symbol 32, offset 4.");
  // A valid base64 text has a length that is a multiple of 4, so dropping its first character
  // always gives a length error, reported with that length.
  auto b = nimbo::minisign_pruefen(schluessel.oeffentlich_base64(), sig.substr(1), paket);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Invalid input length " + std::to_string(sig.size() - 1));
}

}  // namespace
