// The window on Linux: a GTK window with one WebKitGTK view that loads the page from the program's own
// URI scheme (served with the policy header), passes the page's messages on and stays on its origin.
// In the automation mode that only tests switch on, WebKit's WebDriver may drive the view.

#include <cstdlib>
#include <string_view>

#include "basis/protokoll.h"
#include "shell/ausfallgrenze.h"
#include "shell/gtk_app_linux.h"
#include "shell/ressourcen.h"

namespace shell::gtk {

namespace {

constexpr const char* schema = "nimbo";
constexpr const char* ursprung = "nimbo://app/";

void ausliefern(const Kontext& kontext, WebKitURISchemeRequest* anfrage) {
  auto fehler = [&](const std::string& text) {
    GError* e = g_error_new_literal(g_quark_from_static_string("nimbo"), 404, text.c_str());
    webkit_uri_scheme_request_finish_error(anfrage, e);
    g_error_free(e);
  };
  std::string_view uri = webkit_uri_scheme_request_get_uri(anfrage);
  if (!uri.starts_with(ursprung)) return fehler("Unbekannte Adresse");
  auto r = ressource_beantworten(kontext, webkit_uri_scheme_request_get_path(anfrage));
  if (r.status != 200) return fehler(r.inhalt);
  std::string typ = "application/octet-stream";
  for (const auto& [name, wert] : r.kopf)
    if (name == "Content-Type") typ = wert;
  auto* bytes = g_bytes_new(r.inhalt.data(), r.inhalt.size());
  auto* strom = g_memory_input_stream_new_from_bytes(bytes);
  auto* antwort = webkit_uri_scheme_response_new(strom, gint64(r.inhalt.size()));
  webkit_uri_scheme_response_set_content_type(antwort, typ.c_str());
  // With own headers set, the content type must be among them too.
  auto* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, wert] : r.kopf) soup_message_headers_append(kopf, name.c_str(), wert.c_str());
  webkit_uri_scheme_response_set_http_headers(antwort, kopf);
  webkit_uri_scheme_request_finish_with_response(anfrage, antwort);
  g_object_unref(antwort);
  g_object_unref(strom);
  g_bytes_unref(bytes);
}

gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType typ, gpointer) {
  // The page stays on its own origin: no navigation elsewhere, no new windows.
  if (typ == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* aktion =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
    if (uri && std::string_view(uri).starts_with(ursprung)) return FALSE;
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

// Tests drive the window from outside through WebKit's WebDriver. Only their explicit setting switches
// this on; otherwise no automation session can attach to the page.
bool automation_an() {
  const char* an = std::getenv("NIMBO_WEBDRIVER_AUTOMATION");
  return an && std::string_view(an) == "1";
}

// What the signal handlers of the window reach; lives as long as the window.
struct Fensterdaten {
  const Kontext& kontext;
  FensterRueckrufe rueckrufe;
  GtkWindow* w = nullptr;
  FensterLinux* fenster = nullptr;
  WebKitWebContext* web_kontext = nullptr;
  WebKitWebView* view = nullptr;
  Ausfallgrenze neu_geladen = {};
};

WebKitWebView* ansicht_bauen(Fensterdaten* daten);

// The driver's session names the program and asks for a web view: it gets the one window's view.
void automation_erlauben(WebKitWebContext* web_kontext, Fensterdaten* daten) {
  webkit_web_context_set_automation_allowed(web_kontext, TRUE);
  g_signal_connect(web_kontext, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer d) {
                     auto* daten = static_cast<Fensterdaten*>(d);
                     const auto& id = daten->kontext.identitaet;
                     auto* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, id.produktname.c_str());
                     webkit_application_info_set_version(info, id.version.major, id.version.minor,
                                                         id.version.patch);
                     webkit_automation_session_set_application_info(sitzung, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(sitzung, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                        return ansicht_bauen(static_cast<Fensterdaten*>(d));
                                      }),
                                      d);
                   }),
                   daten);
}

void nachricht(Fensterdaten& daten, WebKitJavascriptResult* r) {
  // Only the page of our own origin may call.
  const char* uri = webkit_web_view_get_uri(daten.view);
  if (!uri || !std::string_view(uri).starts_with(ursprung)) return;
  auto* wert = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(wert)) return;
  char* text = jsc_value_to_string(wert);
  std::string nachricht = text;
  g_free(text);
  daten.rueckrufe.nachricht(nachricht);
}

const char* endgrund(WebKitWebProcessTerminationReason grund) {
  switch (grund) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "abgestürzt";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "Speichergrenze überschritten";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "beendet";
  }
  return "unbekannter Grund";
}

void seite_laden(Fensterdaten& daten) {
  webkit_web_view_load_uri(daten.view, (std::string(ursprung) + daten.kontext.fenster.front().seite).c_str());
}

// The web process can end at any time (a crash, the system short of memory): the page loads anew and
// asks for the state as at start. A page whose process ends again and again stays empty until the window
// is opened again; the tray and the drive go on without it.
void prozess_geendet(Fensterdaten& daten, WebKitWebProcessTerminationReason grund) {
  auto log = protokoll::ziel(protokoll::lib);
  // The page is gone: what the program sends from now on (a tray's question) waits for the next one,
  // which WebKit reports only once it starts loading.
  if (daten.rueckrufe.neue_seite) daten.rueckrufe.neue_seite();
  if (daten.neu_geladen.aufgegeben()) return;
  if (!daten.neu_geladen.wiederholen(Ausfallgrenze::Uhr::now())) {
    log->error(
        "[start] Der Prozess der Seite hat geendet ({}), zum {}. Mal binnen einer Minute; die Seite "
        "wird nicht mehr neu geladen",
        endgrund(grund), Ausfallgrenze::hoechstens + 1);
    return;
  }
  log->warn("[start] Der Prozess der Seite hat geendet ({}); die Seite wird neu geladen", endgrund(grund));
  seite_laden(daten);
}

// Before every show. The user who opens the window after the reloads stopped asks for the page: it
// loads once more, with a fresh count.
void vor_dem_zeigen(Fensterdaten& daten) {
  ansicht_bauen(&daten);
  if (!daten.neu_geladen.aufgegeben()) return;
  daten.neu_geladen = {};
  protokoll::ziel(protokoll::lib)->warn("[start] Das Fenster wird geöffnet; die Seite wird wieder geladen");
  seite_laden(daten);
}

}  // namespace

void FensterLinux::zeigen() {
  im_hauptthread([this] {
    vor_dem_zeigen_();
    gtk_widget_show(GTK_WIDGET(w_));
  });
}
void FensterLinux::entminimieren() {
  im_hauptthread([w = w_] { gtk_window_deiconify(w); });
}
void FensterLinux::fokussieren() {
  im_hauptthread([w = w_] { gtk_window_present(w); });
}
void FensterLinux::verstecken() {
  im_hauptthread([w = w_] { gtk_widget_hide(GTK_WIDGET(w)); });
}

namespace {

// The web context with the page's scheme; in the automation mode made at start, so that a driver's
// session can attach before anything is shown.
WebKitWebContext* web_kontext_holen(Fensterdaten* daten) {
  if (daten->web_kontext) return daten->web_kontext;
  auto* web_kontext = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      web_kontext, schema,
      [](WebKitURISchemeRequest* anfrage, gpointer d) {
        ausliefern(static_cast<Fensterdaten*>(d)->kontext, anfrage);
      },
      daten, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_kontext),
                                                        schema);
  if (automation_an()) automation_erlauben(web_kontext, daten);
  daten->web_kontext = web_kontext;
  return web_kontext;
}

// Main thread only. The first call makes the web view in the window and loads the page; every later
// one returns the same view.
WebKitWebView* ansicht_bauen(Fensterdaten* daten) {
  if (daten->view) return daten->view;
  const auto& kontext = daten->kontext;
  auto* web_kontext = web_kontext_holen(daten);

  auto* inhalte = webkit_user_content_manager_new();
  // The global script interface, before the page's own script runs, when the configuration asks for it.
  if (kontext.globale_schnittstelle) {
    auto quelle =
        seiten_schnittstelle("function (t) { window.webkit.messageHandlers.nimbo.postMessage(t); }");
    auto* skript = webkit_user_script_new(quelle.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(inhalte, skript);
    webkit_user_script_unref(skript);
  }
  g_signal_connect(inhalte, "script-message-received::nimbo",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer d) {
                     nachricht(*static_cast<Fensterdaten*>(d), r);
                   }),
                   daten);
  webkit_user_content_manager_register_script_message_handler(inhalte, "nimbo");

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_kontext,
                                            "user-content-manager", inhalte, "is-controlled-by-automation",
                                            gboolean(automation_an()), nullptr));
  daten->view = view;
  g_object_unref(inhalte);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(entscheiden), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     // A page that starts anew has subscribed to nothing yet.
                     auto& r = static_cast<Fensterdaten*>(d)->rueckrufe;
                     if (e == WEBKIT_LOAD_STARTED && r.neue_seite) r.neue_seite();
                   }),
                   daten);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason grund, gpointer d) {
                     prozess_geendet(*static_cast<Fensterdaten*>(d), grund);
                   }),
                   daten);
  gtk_container_add(GTK_CONTAINER(daten->w), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  if (daten->rueckrufe.ansicht_angelegt) daten->rueckrufe.ansicht_angelegt(view);
  seite_laden(*daten);
  return view;
}

}  // namespace

tl::expected<Seitenfenster, std::string> seitenfenster_bauen(const Kontext& kontext,
                                                             FensterRueckrufe rueckrufe) {
  if (kontext.fenster.empty()) return tl::unexpected(std::string("Kein Fenster konfiguriert"));
  const auto& fk = kontext.fenster.front();
  // Lives with the program: the window is never destroyed before the process ends.
  auto* daten = new Fensterdaten{kontext, std::move(rueckrufe)};

  auto* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  daten->w = w;
  gtk_window_set_title(w, fk.titel.c_str());
  gtk_window_set_default_size(w, int(fk.breite), int(fk.hoehe));
  GdkGeometry g{};
  g.min_width = int(fk.min_breite);
  g.min_height = int(fk.min_hoehe);
  gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, fk.groesse_aenderbar);
  gtk_window_set_decorated(w, fk.rahmen);
  if (fk.zentriert) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     return static_cast<Fensterdaten*>(d)->rueckrufe.schliessen_angefragt();
                   }),
                   daten);
  g_signal_connect(w, "map", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<Fensterdaten*>(d)->fenster->sichtbar_ = true;
                   }),
                   daten);
  g_signal_connect(w, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<Fensterdaten*>(d)->fenster->sichtbar_ = false;
                   }),
                   daten);
  Seitenfenster s{std::make_unique<FensterLinux>(fk.label, w, [daten] { vor_dem_zeigen(*daten); }), nullptr};
  daten->fenster = s.fenster.get();
  if (automation_an()) web_kontext_holen(daten);
  return s;
}

}  // namespace shell::gtk
