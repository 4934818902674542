/*
 * Helpers for the tests: a randomly named temporary folder, bounded polling, repeatable filler
 * bytes, whole-file reads and writes, and paths into the source and build trees from NIMBO_QUELLEN
 * and NIMBO_BAUORDNER. It also gives page files with host placeholders filled from bau::, and its
 * own Base64 encoder and decoder. Only seitendatei builds on the others, reading through quellen
 * and datei_lesen.
 */
#include "support/hilfen.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bau_einstellungen.h"

namespace testhilfe {

TempOrdner::TempOrdner() {
  std::random_device zufall;
  // create_directory returns false when the name already exists, so a clash just draws another
  // number; after 100 clashes the constructor throws.
  for (int versuch = 0; versuch < 100; ++versuch) {
    auto kandidat = std::filesystem::temp_directory_path() / ("nimbo-test-" + std::to_string(zufall()));
    if (std::filesystem::create_directory(kandidat)) {
      pfad_ = kandidat;
      return;
    }
  }
  throw std::runtime_error("kein temporärer Ordner");
}

TempOrdner::~TempOrdner() {
  // The error_code overload keeps the destructor from throwing, e.g. when a test has already
  // removed the folder.
  std::error_code ignoriert;
  std::filesystem::remove_all(pfad_, ignoriert);
}

bool warte_bis(const std::function<bool()>& bedingung, std::chrono::milliseconds grenze) {
  const auto ende = std::chrono::steady_clock::now() + grenze;
  while (true) {
    // The condition is checked before the deadline, so it runs at least once even with a zero
    // bound, and once more after the last sleep before giving up.
    if (bedingung()) return true;
    if (std::chrono::steady_clock::now() >= ende) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string zufallsdaten(std::size_t groesse, unsigned saat) {
  // A seeded mt19937 yields the same sequence for the same seed; each byte keeps the low 8 bits of
  // a 32-bit draw.
  std::mt19937 zufall(saat);
  std::string daten(groesse, '\0');
  for (auto& c : daten) c = static_cast<char>(zufall());
  return daten;
}

std::string datei_lesen(const std::filesystem::path& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  if (!ein) throw std::runtime_error("nicht lesbar: " + pfad.string());
  std::ostringstream inhalt;
  inhalt << ein.rdbuf();
  return inhalt.str();
}

std::string lesen_was_geht(const std::filesystem::path& pfad) {
  std::string text;
  try {
    std::ifstream ein(pfad, std::ios::binary);
    // The stream buffer can throw mid-read; the catch below then drops any partial text, so the
    // result is either the whole file or "".
    if (ein) text.assign(std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    text.clear();
  }
  return text;
}

void datei_schreiben(const std::filesystem::path& pfad, const std::string& inhalt) {
  if (pfad.has_parent_path()) std::filesystem::create_directories(pfad.parent_path());
  // trunc replaces an existing file; checking the stream after the write makes a failed open or a
  // failed write both throw.
  std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
  aus << inhalt;
  if (!aus) throw std::runtime_error("nicht schreibbar: " + pfad.string());
}

std::filesystem::path quellen(const std::string& relativ) {
  return std::filesystem::path(NIMBO_QUELLEN) / relativ;
}

std::filesystem::path bauordner(const std::string& relativ) {
  return std::filesystem::path(NIMBO_BAUORDNER) / relativ;
}

std::string seitendatei(const std::string& name) {
  auto inhalt = datei_lesen(quellen("ui/" + name));
  // Files other than .html and .js are returned byte for byte.
  if (!name.ends_with(".html") && !name.ends_with(".js")) return inhalt;
  const std::pair<std::string, std::string> werte[] = {{"${NIMBO_WEB_HOST}", bau::web_host},
                                                       {"${NIMBO_HILFE_HOST}", bau::hilfe_host}};
  for (const auto& [platzhalter, wert] : werte)
    for (auto pos = inhalt.find(platzhalter); pos != std::string::npos; pos = inhalt.find(platzhalter, pos))
      inhalt.replace(pos, platzhalter.size(), wert);
  return inhalt;
}

std::string base64(const unsigned char* d, std::size_t n) {
  static const char z[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string aus;
  for (std::size_t i = 0; i < n; i += 3) {
    // Up to three bytes are packed into 24 bits, missing ones as zero. E.g. the single byte 0x4D
    // gives v = 0x4D0000, indices 19 and 16, and since bytes two and three are missing, "TQ==".
    unsigned v = d[i] << 16 | (i + 1 < n ? d[i + 1] << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
    aus += z[v >> 18 & 63];
    aus += z[v >> 12 & 63];
    aus += i + 1 < n ? z[v >> 6 & 63] : '=';
    aus += i + 2 < n ? z[v & 63] : '=';
  }
  return aus;
}

std::string base64_lesen(const std::string& s) {
  static const std::string z = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string aus;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    // Decoding stops at the first '='. Each character adds 6 bits, and a byte is emitted whenever
    // 8 are collected; leftover bits are dropped. E.g. "TQ==" gives 19 then 16, so v = 1232 with
    // 12 bits, and one byte 1232 >> 4 = 77.
    if (c == '=') break;
    auto p = z.find(c);
    // Any character outside the alphabet, including whitespace or a line break, makes the whole
    // result "".
    if (p == std::string::npos) return "";
    v = v << 6 | unsigned(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aus += char(v >> bits & 0xff);
    }
  }
  return aus;
}

}  // namespace testhilfe
