// The state object that the page renders, and the events that carry it.

#include <algorithm>

#include "lib/kern.h"
#include "system/system.h"

namespace nimbo {

std::vector<std::string> buchstaben_als_text(const std::vector<char>& buchstaben) {
  std::vector<std::string> texte;
  texte.reserve(buchstaben.size());
  for (char b : buchstaben) texte.emplace_back(1, b);
  return texte;
}

shell::Json zustand_json(const ZustandHandle& zustand) {
  return zustand->mit([](Zustand& z) {
    // The free letters with the current one passed as the letter to keep. If it is still missing,
    // it is appended and the list re-sorted. For example, free {E, F} and current Q gives {E, F,
    // Q}.
    auto freie = system::freie_buchstaben(z.buchstabe);
    if (std::find(freie.begin(), freie.end(), z.buchstabe) == freie.end()) {
      freie.push_back(z.buchstabe);
      std::sort(freie.begin(), freie.end());
    }
    // A pointer to member picks one text field of the login; without a login every such key is
    // null.
    auto text_oder_null = [&](const std::string api::Anmeldung::*feld) {
      return z.anmeldung ? shell::Json((*z.anmeldung).*feld) : shell::Json(nullptr);
    };
    // nlohmann::json keeps its members sorted by key bytes, whatever the order of insertion.
    shell::Json objekt = shell::Json::object();
    objekt["angemeldet"] = z.anmeldung.has_value();
    objekt["name"] = text_oder_null(&api::Anmeldung::name);
    objekt["firma"] = text_oder_null(&api::Anmeldung::firma);
    objekt["geraet"] = text_oder_null(&api::Anmeldung::geraet);
    objekt["soll_verbunden"] = z.soll_verbunden;
    objekt["phase"] = z.phase;
    objekt["meldung"] = z.meldung;
    objekt["uploads"] = z.uploads;
    objekt["cache_bytes"] = z.cache_bytes;
    objekt["buchstabe"] = std::string(1, z.buchstabe);
    objekt["hinweis"] = z.hinweis;
    objekt["freie"] = buchstaben_als_text(freie);
    // These probes run inside the same mit call as the record's fields.
    objekt["winfsp"] = system::winfsp_vorhanden();
    objekt["autostart"] = system::autostart_aktiv();
    objekt["alte_einrichtung"] = system::alte_einrichtung_vorhanden();
    objekt["version"] = version;
    return objekt;
  });
}

void zustand_senden(shell::App& app) {
  auto objekt = zustand_json(app_zustand(app)->zustand);
  app.senden("zustand", std::move(objekt));
}

std::shared_ptr<App> app_zustand(shell::App& app) {
  auto a = app.verwaltet<App>();
  // Throws when no App is registered or its record is missing; callers never get null.
  if (!a || !a->zustand) throw KaputteInvariante("App ist nicht verwaltet");
  return a;
}

Gegenstellen gegenstellen(shell::App& app) {
  // Peers registered in the shell take precedence; otherwise the built-in ones are used.
  if (auto g = app.verwaltet<Gegenstellen>()) return *g;
  return Gegenstellen::eingebaut();
}

}  // namespace nimbo
