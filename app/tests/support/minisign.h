#pragma once
// Linux tests: a minisign key pair made by the real `minisign` for one test, and signatures made with it.

#include <string>
#include <vector>

#include "support/hilfen.h"

namespace testhilfe {

class MinisignSchluessel {
 public:
  MinisignSchluessel();
  // The public-key file and its Base64 form, as the configuration carries it.
  std::string oeffentlich() const;
  std::string oeffentlich_base64() const;
  std::filesystem::path geheim() const { return ordner_ / "schluessel.key"; }
  // The signature file for `daten` with the trusted comment (minisign's default, prehashed, or -l).
  std::string signieren(const std::string& daten, const std::string& kommentar, bool alt = false) const;
  std::string signieren_base64(const std::string& daten, const std::string& kommentar,
                               bool alt = false) const;

 private:
  TempOrdner ordner_;
};

// Runs a program with arguments (no shell) and waits; its exit code.
int ausfuehren(const std::vector<std::string>& argv);

}  // namespace testhilfe
