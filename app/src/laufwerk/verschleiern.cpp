// The per-start remote-control password and the obscured form of the device token.

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "basis/base64.h"
#include "basis/gcrypt.h"
#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "system/system.h"

namespace laufwerk {

namespace {

// The companion's published obscuring key: required to speak its configuration format, not a secret.
constexpr std::array<std::uint8_t, 32> kVerschleierSchluessel = {
    0x9c, 0x93, 0x5b, 0x48, 0x73, 0x0a, 0x55, 0x4d, 0x6b, 0xfd, 0x7c, 0x63, 0xc8, 0x86, 0xa9, 0x2b,
    0xd3, 0x90, 0x19, 0x8e, 0xb8, 0x12, 0x8a, 0xfb, 0xf4, 0xde, 0x16, 0x2b, 0x8b, 0x95, 0xf6, 0x38};

constexpr std::size_t kPasswortBytes = 16;
constexpr std::size_t kIvBytes = 16;

}  // namespace

void zufall(std::uint8_t* ziel, std::size_t laenge) {
  // Started once at the program's start; without it there is no safe source.
  if (!basis::gcrypt_bereit()) throw nimbo::KaputteInvariante("Zufallszahlen: libgcrypt nicht gestartet");
  // gcry_randomize has no error return: a broken source aborts inside libgcrypt.
  gcry_randomize(ziel, laenge, GCRY_STRONG_RANDOM);
}

std::string zufalls_passwort() {
  std::array<std::uint8_t, kPasswortBytes> bytes{};
  zufall(bytes.data(), bytes.size());
  return nimbo::system::hex_text(std::span<const std::uint8_t>(bytes));
}

std::string verschleiern(const std::string& text) {
  std::string roh(kIvBytes + text.size(), '\0');
  auto* puffer = reinterpret_cast<std::uint8_t*>(roh.data());
  // The IV follows from the text, not from chance: the companion names its cache folder after a hash of
  // the remote's settings, this value among them. A form new at every start would put each start in a
  // fresh folder and leave the uploads an earlier run did not finish where no later run looks.
  if (!basis::gcrypt_bereit()) throw nimbo::KaputteInvariante("Verschleiern: libgcrypt nicht gestartet");
  std::array<std::uint8_t, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), text.data(), text.size());
  std::copy_n(digest.begin(), kIvBytes, puffer);

  gcry_cipher_hd_t hd = nullptr;
  if (gcry_cipher_open(&hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CTR, 0) != 0)
    throw nimbo::KaputteInvariante("AES-256-CTR nicht verfuegbar");
  struct Schliessen {
    gcry_cipher_hd_t hd;
    ~Schliessen() { gcry_cipher_close(hd); }
  } schliessen{hd};
  if (gcry_cipher_setkey(hd, kVerschleierSchluessel.data(), kVerschleierSchluessel.size()) != 0 ||
      gcry_cipher_setctr(hd, puffer, kIvBytes) != 0)
    throw nimbo::KaputteInvariante("AES-256-CTR nicht verfuegbar");
  if (!text.empty() && gcry_cipher_encrypt(hd, puffer + kIvBytes, text.size(), text.data(), text.size()) != 0)
    throw nimbo::KaputteInvariante("AES-256-CTR nicht verfuegbar");

  return basis::base64_url(roh);
}

}  // namespace laufwerk
