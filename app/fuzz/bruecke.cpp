// The page's messages to the program: each raw text the page posts goes through the bridge's reader and
// gate, and the calls' argument readers. The dispatcher here echoes the arguments it is handed, so the
// answer script must carry them back exactly, as ASCII, for the same call id.

#include "shell/bruecke.h"

#include <optional>
#include <string>

#include "basis/json.h"
#include "pruefen.h"
#include "shell/aufruf_argumente.h"
#include "shell/kontext.h"
#include "support/shell_stellvertreter.h"

namespace {

// The shell's stand-in plays the platform's application: the reader asks it only for the context and a
// window (there is none); it records anything else asked of it.
testhilfe::ShellStellvertreter* app = nullptr;
shell::Bruecke* bruecke = nullptr;
std::optional<shell::Json> bearbeitet;  // what the dispatcher was handed last

// The value the answer script settles call id with; none when the script has another form.
std::optional<shell::Json> wert_der_antwort(const std::string& skript, std::uint64_t id, bool& ok) {
  const std::string kopf =
      "window.__NIMBO_INTERN__&&window.__NIMBO_INTERN__.antwort(" + std::to_string(id) + ",";
  if (skript.rfind(kopf, 0) != 0 || skript.size() < kopf.size() + 2 ||
      skript.substr(skript.size() - 2) != ");")
    return std::nullopt;
  auto rest = std::string_view(skript).substr(kopf.size(), skript.size() - kopf.size() - 2);
  if (rest.rfind("true,", 0) == 0) {
    ok = true;
    rest.remove_prefix(5);
  } else if (rest.rfind("false,", 0) == 0) {
    ok = false;
    rest.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  auto wert = basis::json_lesen(rest, basis::json_groesste_laenge, basis::json_groesste_tiefe + 1);
  if (wert.is_null() && rest != "null") return std::nullopt;
  return wert;
}

// The calls read their arguments with the shell's readers: a value they hand on is the one the page sent.
void argumente_lesen(const shell::Json& argumente, const std::string& name) {
  if (auto login = shell::text_argument(argumente, "login", name))
    fuzz::pruefen(argumente["login"] == *login, "Textargument verändert");
  else
    fuzz::pruefen(!argumente.contains("login") || !argumente["login"].is_string(), "Textargument abgelehnt");
  if (auto trotzdem = shell::bool_argument(argumente, "trotzdem", name))
    fuzz::pruefen(argumente["trotzdem"] == *trotzdem, "Wahrheitswert verändert");
  if (auto firma = shell::optionales_text_argument(argumente, "firma", name); firma && *firma)
    fuzz::pruefen(argumente["firma"] == **firma, "optionales Textargument verändert");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app = new testhilfe::ShellStellvertreter({}, false);
  app->k.identitaet.produktname = "Nimbo Drive";
  app->k.identitaet.version_text = "0.1.2";
  app->k.identitaet.kennung = "de.nbm.drive";
  app->k.erlaubt = {"app:name",          "app:version",         "app:kennung",
                    "app:installer_art", "ereignis:abonnieren", "fenster:sichtbar"};
  bruecke = new shell::Bruecke(
      app->k, {"zustand", "anmelden", "beenden"},
      [](shell::App&, const std::string& name, const shell::Json& argumente, shell::Antwort a) {
        bearbeitet = argumente;
        argumente_lesen(argumente, name);
        a.erfuellen(argumente);
        return true;
      });
  bruecke->bei_abo([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* daten, std::size_t groesse) {
  const auto text = fuzz::als_text(daten, groesse);
  std::vector<std::string> skripte;
  bearbeitet.reset();
  app->vergessen();
  bruecke->nachricht(*app, text, [&](std::string s) { skripte.push_back(std::move(s)); });

  fuzz::pruefen(app->protokoll().empty(), "Nachricht erreichte Fenster, Tray, Ereignisse oder das Ende");

  const auto nachricht = basis::json_lesen(text);
  const bool mit_id =
      nachricht.is_object() && nachricht.contains("id") && nachricht["id"].is_number_unsigned();
  if (!mit_id) {
    fuzz::pruefen(skripte.empty(), "Antwort auf eine Nachricht ohne Kennung");
    fuzz::pruefen(!bearbeitet, "Nachricht ohne Kennung erreichte den Dispatcher");
    return 0;
  }
  fuzz::pruefen(skripte.size() == 1, "nicht genau eine Antwort auf einen Aufruf");
  // Nothing of the page's text may end the script's string or line.
  for (unsigned char c : skripte[0])
    fuzz::pruefen(c >= 0x20 && c < 0x7F, "Antwortskript nicht druckbares ASCII");
  bool ok = false;
  const auto wert = wert_der_antwort(skripte[0], nachricht["id"].get<std::uint64_t>(), ok);
  fuzz::pruefen(wert.has_value(), "Antwortskript hat eine andere Form");
  if (bearbeitet) {
    fuzz::pruefen(bearbeitet->is_object(), "Dispatcher bekam Argumente, die kein Objekt sind");
    fuzz::pruefen(ok && *wert == *bearbeitet, "Antwort trägt die Argumente nicht unverändert zurück");
  }
  return 0;
}
