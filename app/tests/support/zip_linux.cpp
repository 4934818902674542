/*
 * Builds ZIP archives by writing the entries as JSON into a temporary folder and running a Python
 * script that writes one file per archive, named by its index (0.zip, 1.zip, …), which are read
 * back in that order. A non-zero exit of python3 throws.
 */
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/hilfen.h"
#include "support/minisign.h"
#include "support/zip.h"

namespace testhilfe {

std::vector<std::string> zips_machen(const std::vector<std::vector<ZipEintrag>>& archive) {
  TempOrdner ordner;
  nlohmann::json liste = nlohmann::json::array();
  for (const auto& eintraege : archive) {
    nlohmann::json archiv = nlohmann::json::array();
    for (const auto& e : eintraege) {
      // Contents travel as hex so that any byte survives the JSON text.
      std::string hex;
      for (unsigned char c : e.inhalt) {
        // Each byte becomes two lowercase hex digits, high half first, e.g. 0xA7 gives "a7", which
        // bytes.fromhex turns back into the byte.
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      archiv.push_back({{"name", e.name}, {"hex", hex}, {"link", e.link}, {"gepackt", e.gepackt}});
    }
    liste.push_back(archiv);
  }
  datei_schreiben(ordner / "archive.json", liste.dump());
  // The fixed timestamp keeps an archive's bytes the same on each run; create_system 3 makes the
  // upper 16 bits of external_attr a Unix mode, 0o120777 for a symbolic link and 0o100644 for a
  // plain file.
  datei_schreiben(ordner / "machen.py", R"(import json, sys, zipfile
for n, eintraege in enumerate(json.load(open(sys.argv[1]))):
    with zipfile.ZipFile("%s/%d.zip" % (sys.argv[2], n), "w") as z:
        for e in eintraege:
            info = zipfile.ZipInfo(e["name"], (2024, 5, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if e["gepackt"] else zipfile.ZIP_STORED
            info.create_system = 3
            info.external_attr = (0o120777 if e["link"] else 0o100644) << 16
            z.writestr(info, bytes.fromhex(e["hex"]))
)");
  if (ausfuehren({"python3", (ordner / "machen.py").string(), (ordner / "archive.json").string(),
                  ordner.pfad().string()}) != 0)
    throw std::runtime_error("python3 zipfile fehlgeschlagen");
  std::vector<std::string> aus;
  for (std::size_t n = 0; n < archive.size(); ++n)
    aus.push_back(datei_lesen(ordner / (std::to_string(n) + ".zip")));
  return aus;
}

// One archive is built as a list of one, so front() is its only result.
std::string zip_machen(const std::vector<ZipEintrag>& eintraege) { return zips_machen({eintraege}).front(); }

}  // namespace testhilfe
