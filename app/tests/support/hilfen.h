#pragma once
// Small helpers for the tests: a temporary folder, waiting for a condition with a bound, file contents.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace testhilfe {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempOrdner {
 public:
  TempOrdner();
  ~TempOrdner();
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  const std::filesystem::path& pfad() const { return pfad_; }
  std::filesystem::path operator/(const std::string& name) const { return pfad_ / name; }

 private:
  std::filesystem::path pfad_;
};

// Polls the condition every 50 ms until it holds or the bound runs out; true when it held.
bool warte_bis(const std::function<bool()>& bedingung,
               std::chrono::milliseconds grenze = std::chrono::seconds(30));

std::string datei_lesen(const std::filesystem::path& pfad);
// The file's bytes, or "" when it cannot be opened or read; never throws. A read can fail halfway where
// an open worked (the stat of a process that has just ended, a file on a drive whose share is gone), and
// the stream buffer then throws, from whatever thread reads.
std::string lesen_was_geht(const std::filesystem::path& pfad);
// Bytes that compress to nothing and repeat for the same seed.
std::string zufallsdaten(std::size_t groesse, unsigned saat);
void datei_schreiben(const std::filesystem::path& pfad, const std::string& inhalt);

// A folder of the source tree or of the build folder.
std::filesystem::path quellen(const std::string& relativ = "");
std::filesystem::path bauordner(const std::string& relativ = "");

// A page file as the build embeds it: ui/<name>, in HTML and script with the build's site hosts filled in.
std::string seitendatei(const std::string& name);

// Standard Base64 with padding, written here so tests check the program's own encoders independently.
std::string base64(const unsigned char* daten, std::size_t laenge);
// Its reading; empty for a text with a character outside the alphabet.
std::string base64_lesen(const std::string& text);

}  // namespace testhilfe
