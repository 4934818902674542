#pragma once
// A file of the page as the build embeds it: ui/<name> with the build's hosts filled in.

#include <string>

#include "bau_einstellungen.h"
#include "support/hilfen.h"

inline std::string seite_datei(const std::string& name) {
  auto text = testhilfe::datei_lesen(testhilfe::quellen("ui/" + name));
  for (auto [platzhalter, wert] :
       {std::pair{"${NIMBO_WEB_HOST}", bau::web_host}, std::pair{"${NIMBO_HILFE_HOST}", bau::hilfe_host},
        std::pair{"${NIMBO_UPDATE_HOST}", bau::update_host}}) {
    std::string p = platzhalter;
    for (auto pos = text.find(p); pos != std::string::npos; pos = text.find(p, pos + 1))
      text.replace(pos, p.size(), wert);
  }
  return text;
}
