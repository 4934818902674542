/*
 * Carries calls between the page and the shell. seiten_schnittstelle gives the page a script that
 * posts each call as JSON under a numbered id and holds its promise until antwort_skript's script
 * settles it. ereignis_skript hands events to the page's subscribers. Bruecke::nachricht checks
 * one raw message, binds an Antwort to its id and passes the call to aufruf. aufruf sends names
 * without a colon to the program's dispatcher and answers granted names with a colon itself.
 */
#include "shell/bruecke.h"

#include "basis/json.h"

namespace shell {

namespace {

// An indent of -1 keeps the output on one line, and the replace handler substitutes invalid UTF-8
// instead of throwing.
std::string js(const Json& wert) {
  // ASCII only, so no character of the text can end the script's string or line.
  return wert.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A second injection returns early, and both globals are frozen, non-writable properties. Ids
// start at 1; a post that throws rejects at once. A subscription is first confirmed by the shell,
// and the function it returns removes just that handler.
constexpr const char* schnittstelle = R"JS(
(function () {
  if (window.__NIMBO__) return;
  const post = __POST__;
  const offen = new Map();
  const abos = new Map();
  let naechste = 1;
  function aufruf(name, argumente) {
    return new Promise(function (erfuellen, ablehnen) {
      const id = naechste++;
      offen.set(id, [erfuellen, ablehnen]);
      try {
        post(JSON.stringify({ id: id, name: String(name), argumente: argumente === undefined ? {} : argumente }));
      } catch (e) {
        offen.delete(id);
        ablehnen(String(e));
      }
    });
  }
  function ereignis(name, handler) {
    name = String(name);
    if (typeof handler !== 'function') return Promise.reject('Kein Handler');
    return aufruf('ereignis:abonnieren', { name: name }).then(function () {
      if (!abos.has(name)) abos.set(name, new Set());
      const eintrag = { handler: handler };
      abos.get(name).add(eintrag);
      return function () { const s = abos.get(name); if (s) s.delete(eintrag); };
    });
  }
  Object.defineProperty(window, '__NIMBO_INTERN__', { value: Object.freeze({
    antwort: function (id, ok, wert) {
      const p = offen.get(id);
      if (!p) return;
      offen.delete(id);
      p[ok ? 0 : 1](wert);
    },
    ereignis: function (name, payload) {
      const s = abos.get(name);
      if (!s) return;
      for (const e of Array.from(s)) {
        try { e.handler({ name: name, payload: payload }); } catch (err) { console.error(err); }
      }
    }
  }) });
  Object.defineProperty(window, '__NIMBO__', { enumerable: true, value: Object.freeze({ aufruf: aufruf, ereignis: ereignis }) });
})();
)JS";

// A facility call is any name containing a colon, such as "app:name".
bool facility_aufruf(const std::string& name) { return name.find(':') != std::string::npos; }

}  // namespace

std::string seiten_schnittstelle(std::string_view post) {
  std::string text = schnittstelle;
  // Only the first __POST__ is replaced; 8 is that placeholder's length.
  text.replace(text.find("__POST__"), 8, post);
  return text;
}

std::string antwort_skript(std::uint64_t id, bool ok, const Json& wert) {
  return "window.__NIMBO_INTERN__&&window.__NIMBO_INTERN__.antwort(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + js(wert) + ");";
}

std::string ereignis_skript(const std::string& name, const Json& nutzlast) {
  return "window.__NIMBO_INTERN__&&window.__NIMBO_INTERN__.ereignis(" + js(name) + "," + js(nutzlast) + ");";
}

Bruecke::Bruecke(const Kontext& kontext, std::vector<std::string> befehl_namen, Dispatcher befehle)
    : befehl_namen_(befehl_namen.begin(), befehl_namen.end()),
      erlaubt_(kontext.erlaubt.begin(), kontext.erlaubt.end()),
      befehle_(std::move(befehle)) {}

void Bruecke::nachricht(App& app, std::string_view text, std::function<void(std::string)> senden) {
  // The page is outside input like a service answer: the same bounds, and an unreadable message is
  // dropped before anything of it is looked at.
  const auto nachricht = basis::json_lesen(text);
  // A message without an unsigned numeric id gets no answer, since there is nothing to settle.
  if (!nachricht.is_object() || !nachricht.contains("id") || !nachricht["id"].is_number_unsigned()) return;
  auto id = nachricht["id"].get<std::uint64_t>();
  // The callback wraps each result into the settling script for this id.
  Antwort antwort(
      [id, senden = std::move(senden)](bool ok, Json wert) { senden(antwort_skript(id, ok, wert)); });
  auto name = nachricht.find("name");
  auto argumente = nachricht.find("argumente");
  if (name == nachricht.end() || !name->is_string() ||
      (argumente != nachricht.end() && !argumente->is_object())) {
    antwort.ablehnen("Ungültiger Aufruf");
    return;
  }
  // Static, so a missing argumente can be passed by reference just like a present one.
  static const Json keine = Json::object();
  // Handed on by reference: the arguments are never copied here.
  aufruf(app, name->get<std::string>(), argumente == nachricht.end() ? keine : *argumente,
         std::move(antwort));
}

void Bruecke::aufruf(App& app, const std::string& name, const Json& argumente, Antwort antwort) {
  if (!facility_aufruf(name)) {
    // The name must be registered, a dispatcher must be set, and the dispatcher must return true;
    // otherwise the call is refused.
    if (!befehl_namen_.count(name) || !befehle_ || !befehle_(app, name, argumente, antwort))
      antwort.ablehnen("Unbekannter Aufruf: " + name);
    return;
  }
  // Facility names must be listed in kontext.erlaubt, even the ones the shell answers itself.
  if (!erlaubt_.count(name)) {
    antwort.ablehnen("Nicht erlaubt: " + name);
    return;
  }
  // The granted facility calls that the shell itself answers: read-only queries and the subscription.
  const auto& id = app.kontext().identitaet;
  if (name == "app:name") return antwort.erfuellen(id.produktname);
  if (name == "app:version") return antwort.erfuellen(id.version_text);
  if (name == "app:kennung") return antwort.erfuellen(id.kennung);
  if (name == "app:installer_art") return antwort.erfuellen(app.kontext().installer_art);
  if (name == "fenster:sichtbar") {
    auto* f = app.fenster("main");
    return antwort.erfuellen(f != nullptr && f->sichtbar());
  }
  if (name == "ereignis:abonnieren") {
    if (!argumente.contains("name") || !argumente["name"].is_string())
      return antwort.ablehnen("Aufruf " + name + ": Argument name fehlt");
    // The answer goes out before bei_abo_ runs, so the scripts of the held events are sent after
    // it.
    antwort.erfuellen(nullptr);
    if (bei_abo_) bei_abo_(argumente["name"].get<std::string>());
    return;
  }
  antwort.ablehnen("Unbekannter Aufruf: " + name);
}

}  // namespace shell
