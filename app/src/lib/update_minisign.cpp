/*
 * Checks minisign signatures. The key file and the signature file each arrive as Base64 of the
 * whole text file; each is decoded with base64_lesen, split into lines by zeilen and parsed into
 * fixed-size binary fields. minisign_pruefen then compares the key ids, verifies the Ed25519
 * signature over the data (or over its BLAKE2b-512 digest for prehashed files), and finally
 * verifies the global signature through libgcrypt. Only a fully verified file returns its trusted
 * comment, which signierte_version can search for a version field.
 */
#include "lib/update_minisign.h"

#include <fmt/format.h>
#include <gcrypt.h>

#include <array>
#include <memory>
#include <optional>

#include "basis/gcrypt.h"

namespace nimbo {

namespace {

const std::string falsche_kodierung = "Invalid encoding in minisign data";
const std::string anderer_schluessel = "The signature was created with a different key than the one provided";
const std::string pruefung_fehlgeschlagen = "The signature verification failed";

constexpr std::string_view untrusted = "untrusted comment: ";
constexpr std::string_view trusted = "trusted comment: ";
// A signature or key file is a few hundred bytes; far larger texts are refused before any decoding.
constexpr std::size_t datei_grenze = 64 * 1024;

// Value of one symbol of the standard Base64 alphabet, e.g. 'a' gives 26 and '/' gives 63; -1 for
// anything else, the pad '=' included.
int base64_wert(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> zeilen(std::string_view text) {
  std::vector<std::string_view> aus;
  while (!text.empty()) {
    auto ende = text.find('\n');
    auto zeile = text.substr(0, ende);
    // Strips a trailing carriage return, so "a\r\nb" yields {"a", "b"}; a final line end adds no
    // empty line, because the loop stops once the text is used up.
    if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    aus.push_back(zeile);
    if (ende == std::string_view::npos) break;
    text.remove_prefix(ende + 1);
  }
  return aus;
}

bool beginnt_mit(std::string_view text, std::string_view anfang) {
  return text.substr(0, anfang.size()) == anfang;
}

// Owns one libgcrypt s-expression handle and releases it in the destructor, so every early return
// in ed25519_gueltig frees what was built; copying is deleted so a handle is never released twice.
struct Sexp {
  gcry_sexp_t s = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s); }
};

// Expects a 64-byte signature and splits it into its 32-byte R and S halves; the message is passed
// raw with SHA-512 named as the hash EdDSA uses internally. Any failure to build an s-expression
// counts as an invalid signature.
bool ed25519_gueltig(const std::string& schluessel, const std::string& signatur, std::string_view nachricht) {
  // libgcrypt is started once at the program's start; without it nothing counts as signed.
  if (!basis::gcrypt_bereit()) return false;
  Sexp k, sig, daten;
  if (gcry_sexp_build(&k.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(schluessel.size()), schluessel.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signatur.data(), 32,
                      signatur.data() + 32) != 0)
    return false;
  if (gcry_sexp_build(&daten.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(nachricht.size()), nachricht.data()) != 0)
    return false;
  return gcry_pk_verify(sig.s, daten.s, k.s) == 0;
}

std::string blake2b_512(std::string_view daten) {
  if (!basis::gcrypt_bereit()) return {};  // matches no digest
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), daten.data(), daten.size());
  return digest;
}

struct OeffentlicherSchluessel {
  std::string schluessel_id;  // 8 bytes
  std::string schluessel;     // 32 bytes
};

// A key file is an untrusted comment line and one Base64 line, optionally followed by empty lines;
// the 42 decoded bytes are the tag "Ed", the 8-byte key id and the 32-byte public key.
tl::expected<OeffentlicherSchluessel, std::string> schluessel_lesen(const std::string& datei) {
  const auto z = zeilen(datei);
  if (z.size() < 2 || !beginnt_mit(z[0], untrusted)) return tl::unexpected(falsche_kodierung);
  for (std::size_t i = 2; i < z.size(); ++i)
    if (!z[i].empty()) return tl::unexpected(falsche_kodierung);
  auto roh = base64_lesen(z[1]);
  if (!roh || roh->size() != 42 || roh->compare(0, 2, "Ed") != 0) return tl::unexpected(falsche_kodierung);
  return OeffentlicherSchluessel{roh->substr(2, 8), roh->substr(10, 32)};
}

struct Signaturdatei {
  bool vorgehasht = false;
  std::string schluessel_id;  // 8 bytes
  std::string signatur;       // 64 bytes
  std::string vertrauter_kommentar;
  std::string globale_signatur;  // 64 bytes
};

// Four lines are required: untrusted comment, Base64 of 74 bytes (2-byte tag, 8-byte key id,
// 64-byte signature), trusted comment, and Base64 of the 64-byte global signature; any further
// lines must be empty.
tl::expected<Signaturdatei, std::string> signatur_lesen(const std::string& datei) {
  const auto z = zeilen(datei);
  if (z.size() < 4 || !beginnt_mit(z[0], untrusted) || !beginnt_mit(z[2], trusted))
    return tl::unexpected(falsche_kodierung);
  for (std::size_t i = 4; i < z.size(); ++i)
    if (!z[i].empty()) return tl::unexpected(falsche_kodierung);
  auto roh = base64_lesen(z[1]);
  auto global = base64_lesen(z[3]);
  if (!roh || roh->size() != 74 || !global || global->size() != 64) return tl::unexpected(falsche_kodierung);
  Signaturdatei s;
  // The tag picks the signed message: "ED" means the digest, "Ed" the data itself; any other tag
  // is refused.
  if (roh->compare(0, 2, "ED") == 0)
    s.vorgehasht = true;
  else if (roh->compare(0, 2, "Ed") != 0)
    return tl::unexpected(falsche_kodierung);
  s.schluessel_id = roh->substr(2, 8);
  s.signatur = roh->substr(10, 64);
  // Kept byte for byte after the prefix, because the global signature is checked over exactly
  // these bytes.
  s.vertrauter_kommentar = std::string(z[2].substr(trusted.size()));
  s.globale_signatur = std::move(*global);
  return s;
}

}  // namespace

// Decodes four symbols at a time into a 24-bit group n; '=' is accepted only in the last group at
// positions 2 or 3, and a symbol after a pad is refused. Example: "TWE=" gives 19, 22, 4 and a
// pad, so n = 0x4D6100 and the bytes "Ma"; "TWF=" gives n = 0x4D6140, whose low byte is not zero,
// so it is refused. Empty text decodes to an empty string.
tl::expected<std::string, std::string> base64_lesen(std::string_view text) {
  if (text.size() % 4 != 0) return tl::unexpected(fmt::format("Invalid input length {}", text.size()));
  std::string aus;
  aus.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool letzter = i + 4 == text.size();
    std::array<int, 4> w{};
    int fuell = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      if (c == '=' && letzter && j >= 2) {
        ++fuell;
        w[j] = 0;
        continue;
      }
      if (fuell > 0 || (w[j] = base64_wert(c)) < 0)
        return tl::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(c), i + j));
    }
    const unsigned n = (static_cast<unsigned>(w[0]) << 18) | (static_cast<unsigned>(w[1]) << 12) |
                       (static_cast<unsigned>(w[2]) << 6) | static_cast<unsigned>(w[3]);
    // Bits that no byte carries must be zero, so that every byte string has exactly one text.
    if ((fuell == 1 && (n & 0xff) != 0) || (fuell == 2 && (n & 0xffff) != 0))
      return tl::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                        static_cast<int>(static_cast<unsigned char>(text[i + 3 - fuell])),
                                        i + 3 - fuell));
    // One pad drops the last byte and two pads drop the last two, so a group yields 3, 2 or 1
    // bytes.
    aus.push_back(static_cast<char>(n >> 16));
    if (fuell < 2) aus.push_back(static_cast<char>((n >> 8) & 0xff));
    if (fuell < 1) aus.push_back(static_cast<char>(n & 0xff));
  }
  return aus;
}

tl::expected<std::string, std::string> minisign_pruefen(std::string_view schluessel_base64,
                                                        std::string_view signatur_base64,
                                                        std::string_view daten) {
  if (schluessel_base64.size() > datei_grenze || signatur_base64.size() > datei_grenze)
    return tl::unexpected(falsche_kodierung);
  auto schluessel_datei = base64_lesen(schluessel_base64);
  if (!schluessel_datei) return tl::unexpected(schluessel_datei.error());
  auto signatur_datei = base64_lesen(signatur_base64);
  if (!signatur_datei) return tl::unexpected(signatur_datei.error());
  auto schluessel = schluessel_lesen(*schluessel_datei);
  if (!schluessel) return tl::unexpected(schluessel.error());
  auto signatur = signatur_lesen(*signatur_datei);
  if (!signatur) return tl::unexpected(signatur.error());

  // The key ids are compared before any cryptography runs, so a signature from another key gets
  // its own error text.
  if (signatur->schluessel_id != schluessel->schluessel_id) return tl::unexpected(anderer_schluessel);
  // The digest is computed only for prehashed files; for legacy files it stays empty and the data
  // itself is passed on.
  const std::string digest = signatur->vorgehasht ? blake2b_512(daten) : std::string();
  if (!ed25519_gueltig(schluessel->schluessel, signatur->signatur, signatur->vorgehasht ? digest : daten))
    return tl::unexpected(pruefung_fehlgeschlagen);
  // The trusted comment is covered by the global signature together with the signature itself.
  if (!ed25519_gueltig(schluessel->schluessel, signatur->globale_signatur,
                       signatur->signatur + signatur->vertrauter_kommentar))
    return tl::unexpected(pruefung_fehlgeschlagen);
  return std::move(signatur->vertrauter_kommentar);
}

// Scans the tab-separated fields from the left and returns the first one that starts with
// "version:", minus its leading spaces: "timestamp:1\tversion: 1.2.3" gives "1.2.3". Trailing
// spaces stay.
std::optional<std::string> signierte_version(std::string_view kommentar) {
  constexpr std::string_view feld = "version:";
  while (true) {
    const auto tab = kommentar.find('\t');
    const auto teil = kommentar.substr(0, tab);
    if (beginnt_mit(teil, feld)) {
      auto wert = teil.substr(feld.size());
      while (!wert.empty() && wert.front() == ' ') wert.remove_prefix(1);
      return std::string(wert);
    }
    if (tab == std::string_view::npos) return std::nullopt;
    kommentar.remove_prefix(tab + 1);
  }
}

}  // namespace nimbo
