/*
 * Loads accounts from a JSON file and answers the device-registration protocol against them,
 * keeping issued tokens in memory. konten_lesen checks the file's shape and throws
 * std::runtime_error at the first fault it meets; its result becomes Dienst's account list, which
 * the shown code only reads afterwards. bearbeiten parses a request body and dispatches on its
 * "action" to anmelden, pruefen or abmelden, each returning an HTTP status with a JSON body.
 * Records in tokens_ live under sperre_ and are marked inactive rather than erased, so a revoked
 * token keeps failing with 401 and geraete still lists it.
 */
#include "dienst.h"

#include <fmt/core.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace geraetedienst {

using nlohmann::json;

namespace {

// A missing key and a JSON null both count as absent: a required field then throws, an optional
// one yields an empty string. A present value of any non-text type throws even for optional
// fields, so "name": 5 rejects the whole file.
std::string text_feld(const json& objekt, const char* schluessel, bool pflicht) {
  auto it = objekt.find(schluessel);
  if (it == objekt.end() || it->is_null()) {
    if (pflicht) throw std::runtime_error(fmt::format("Schlüssel \"{}\" fehlt", schluessel));
    return {};
  }
  if (!it->is_string()) throw std::runtime_error(fmt::format("\"{}\" ist kein Text", schluessel));
  return it->get<std::string>();
}

// The page sends the chosen company's pid as text, whatever type the service gave it.
std::string pid_text(const json& pid) { return pid.is_string() ? pid.get<std::string>() : pid.dump(); }

// Eight 32-bit draws, each printed as exactly eight zero-padded hex digits, give a 64-character
// token; a draw of 0x1a becomes "0000001a", so the length never varies.
std::string neuer_token() {
  std::random_device zufall;
  std::string token;
  for (int i = 0; i < 8; ++i) token += fmt::format("{:08x}", static_cast<unsigned>(zufall()));
  return token;
}

// Only text values count; anything else reads as absent.
std::string text_oder_leer(const json& anfrage, const char* schluessel) {
  auto it = anfrage.find(schluessel);
  return it != anfrage.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Antwort fehler(int status, const char* satz) { return {status, json{{"error", satz}}}; }

}  // namespace

std::vector<Konto> konten_lesen(const std::filesystem::path& datei) {
  std::ifstream ein(datei, std::ios::binary);
  if (!ein) throw std::runtime_error(fmt::format("{}: nicht lesbar", datei.string()));
  std::stringstream inhalt;
  inhalt << ein.rdbuf();
  json wurzel = json::parse(inhalt.str(), nullptr, false);
  if (wurzel.is_discarded()) throw std::runtime_error(fmt::format("{}: kein JSON", datei.string()));
  // A bare list and an object wrapping it under "konten" are both accepted; an object without
  // "konten" falls through to the list check and is rejected.
  if (wurzel.is_object() && wurzel.contains("konten")) wurzel = wurzel["konten"];
  if (!wurzel.is_array())
    throw std::runtime_error("erwartet: eine Liste von Konten (oder {\"konten\": [...]})");

  std::vector<Konto> konten;
  for (const auto& eintrag : wurzel) {
    if (!eintrag.is_object()) throw std::runtime_error("ein Konto ist kein Objekt");
    Konto k;
    k.login = text_feld(eintrag, "login", true);
    k.passwort = text_feld(eintrag, "passwort", true);
    k.benutzer = text_feld(eintrag, "benutzer", false);
    if (k.benutzer.empty()) k.benutzer = k.login;
    k.name = text_feld(eintrag, "name", false);
    k.fester_token = text_feld(eintrag, "token", false);
    auto firmen = eintrag.find("firmen");
    if (firmen == eintrag.end() || !firmen->is_array() || firmen->empty())
      throw std::runtime_error(
          fmt::format("Konto \"{}\": \"firmen\" muss eine nicht leere Liste sein", k.login));
    for (const auto& f : *firmen) {
      // A pid may be text or an integer; a floating-point or boolean pid is rejected. It is stored
      // as given, so 7 and "7" stay distinct here but compare equal through pid_text at sign-in.
      if (!f.is_object() || !f.contains("pid") || !(f["pid"].is_string() || f["pid"].is_number_integer()))
        throw std::runtime_error(
            fmt::format("Konto \"{}\": jede Firma braucht \"pid\" (Text oder Zahl)", k.login));
      k.firmen.push_back({f["pid"], text_feld(f, "firma", true)});
    }
    konten.push_back(std::move(k));
  }
  return konten;
}

Antwort Dienst::bearbeiten(const std::string& rumpf) {
  json anfrage = json::parse(rumpf, nullptr, false);
  if (anfrage.is_discarded() || !anfrage.is_object()) return fehler(400, "Ungültige Anfrage.");
  const std::string aktion = text_oder_leer(anfrage, "action");
  if (aktion == "anmelden") return anmelden(anfrage);
  if (aktion == "pruefen") return pruefen(anfrage);
  if (aktion == "abmelden") return abmelden(anfrage);
  return fehler(400, "Unbekannte Aktion.");
}

Antwort Dienst::anmelden(const json& anfrage) {
  const std::string login = text_oder_leer(anfrage, "login");
  const std::string passwort = text_oder_leer(anfrage, "passwort");
  // If several accounts share a login, the loop keeps the last, so the last entry in the file
  // wins. An unknown login and a wrong password give the same 403.
  const Konto* konto = nullptr;
  for (const auto& k : konten_)
    if (k.login == login) konto = &k;
  if (!konto || konto->passwort != passwort) return fehler(403, "Login oder Passwort falsch.");

  const Firma* firma = nullptr;
  auto gewaehlt = anfrage.find("firma");
  // A chosen company is matched by pid text, so "7" picks one stored as 7 or "7". A choice
  // matching none leaves firma null and yields 409 even for a single-company account; without a
  // choice only a single-company account proceeds.
  if (gewaehlt != anfrage.end() && gewaehlt->is_string()) {
    for (const auto& f : konto->firmen)
      if (pid_text(f.pid) == gewaehlt->get<std::string>()) firma = &f;
  } else if (konto->firmen.size() == 1) {
    firma = &konto->firmen.front();
  }
  if (!firma) {
    json auswahl = json::array();
    for (const auto& f : konto->firmen) auswahl.push_back({{"pid", f.pid}, {"firma", f.firma}});
    return {409, json{{"auswahl", auswahl}}};
  }

  // A missing or non-text geraet becomes the empty name, so all such sign-ins of one user count as
  // one device and each deactivates the last.
  const std::string geraet = text_oder_leer(anfrage, "geraet");
  // An account with a fixed token hands out the same token at every sign-in, so a second device of
  // that account overwrites the first device's entry in tokens_ instead of adding one.
  const std::string token = konto->fester_token.empty() ? neuer_token() : konto->fester_token;
  {
    std::lock_guard halten(sperre_);
    // A new sign-in of the same device replaces its earlier token.
    for (auto& [t, g] : tokens_)
      if (g.benutzer == konto->benutzer && g.geraet == geraet) g.aktiv = false;
    tokens_[token] = {konto->benutzer, geraet, firma->firma, true};
  }
  return {200, json{{"benutzer", konto->benutzer},
                    {"token", token},
                    {"name", konto->name},
                    {"firma", firma->firma},
                    {"geraet", geraet}}};
}

Antwort Dienst::pruefen(const json& anfrage) {
  std::lock_guard halten(sperre_);
  // A missing token looks up the empty string. The token must exist, still be active and belong to
  // the given benutzer; all three failures give the same 401.
  auto it = tokens_.find(text_oder_leer(anfrage, "token"));
  if (it == tokens_.end() || !it->second.aktiv || it->second.benutzer != text_oder_leer(anfrage, "benutzer"))
    return fehler(401, "Gerät nicht angemeldet.");
  return {200, json{{"ok", true}}};
}

Antwort Dienst::abmelden(const json& anfrage) {
  std::lock_guard halten(sperre_);
  auto it = tokens_.find(text_oder_leer(anfrage, "token"));
  if (it == tokens_.end() || !it->second.aktiv || it->second.benutzer != text_oder_leer(anfrage, "benutzer"))
    return fehler(401, "Gerät nicht angemeldet.");
  // The record stays in tokens_ marked inactive, so a second abmelden with the same token gets
  // 401.
  it->second.aktiv = false;
  return {200, json{{"ok", true}}};
}

int Dienst::widerrufen(const std::string& benutzer) {
  std::lock_guard halten(sperre_);
  int anzahl = 0;
  for (auto& [t, g] : tokens_)
    if (g.aktiv && (benutzer.empty() || g.benutzer == benutzer)) {
      g.aktiv = false;
      ++anzahl;
    }
  return anzahl;
}

json Dienst::geraete() const {
  std::lock_guard halten(sperre_);
  json liste = json::array();
  for (const auto& [t, g] : tokens_)
    liste.push_back({{"benutzer", g.benutzer}, {"geraet", g.geraet}, {"firma", g.firma}, {"aktiv", g.aktiv}});
  return liste;
}

}  // namespace geraetedienst
