#pragma once
// What the companion must be given, written once for the Linux and the Windows start tests.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"

namespace rclone_fall {

// The 26 arguments of a start on the mount point `punkt` with remote-control port `port`.
inline std::vector<std::string> argumente(const laufwerk::Pfade& pfade, const std::string& punkt,
                                          std::uint16_t port) {
  return {"mount",
          "nimbodrive:",
          punkt,
          "--network-mode",
          "--volname",
          "\\\\nbm\\Nimbo Drive",
          "--vfs-cache-mode",
          "full",
          "--vfs-cache-max-size",
          "20G",
          "--vfs-cache-max-age",
          "72h",
          "--dir-cache-time",
          "30s",
          "--no-console",
          "--log-level",
          "NOTICE",
          "--cache-dir",
          laufwerk::pfad_text(pfade.cache_ordner),
          "--log-file",
          laufwerk::pfad_text(pfade.log_datei),
          "--config",
          laufwerk::pfad_text(pfade.konfig_datei),
          "--rc",
          "--rc-addr",
          "127.0.0.1:" + std::to_string(port)};
}

// A hostile sign-in answer: the user name carries a NUL and, behind it, a variable of its own that
// would make the companion run a command.
inline const std::string nul_antwort =
    R"({"benutzer":"anna\u0000RCLONE_CONFIG_NIMBODRIVE_BEARER_TOKEN_COMMAND=calc.exe","token":"t",)"
    R"("name":"Anna","firma":"F","geraet":"G"})";

// The record as a reader without the control-character rule would have made it from that answer.
inline api::Anmeldung nul_anmeldung() {
  const auto j = nlohmann::json::parse(nul_antwort);
  return {j["benutzer"], j["token"], j["name"], j["firma"], j["geraet"]};
}

inline const std::string nul_fehler =
    "rclone startet nicht: Die Umgebungsvariable RCLONE_CONFIG_NIMBODRIVE_USER enthält ein "
    "unzulässiges Zeichen.";

}  // namespace rclone_fall
