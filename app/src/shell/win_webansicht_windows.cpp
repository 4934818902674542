// The WebView2 page host. Everything runs on the main thread: the runtime calls our handlers there from
// the message loop, so no handler may wait or open modal UI.

#include "shell/win_webansicht_windows.h"

#include <fmt/format.h>
#include <shlwapi.h>

#include <optional>

#include "basis/protokoll.h"
#include "shell/bruecke.h"
#include "shell/ressourcen.h"

namespace shell::win {

namespace {

using namespace wv2;

// Texts the runtime hands out belong to the caller.
std::string von_com(LPWSTR text) {
  std::string aus = text != nullptr ? schmal(text) : std::string();
  CoTaskMemFree(text);
  return aus;
}

bool eigener_ursprung(std::string_view uri) { return uri.starts_with(seiten_ursprung); }

// The asset path of a URI of our origin, without query and fragment.
std::optional<std::string> eigener_pfad(std::string_view uri) {
  if (!eigener_ursprung(uri)) return std::nullopt;
  auto pfad = uri.substr(seiten_ursprung.size() - 1);
  return std::string(pfad.substr(0, pfad.find_first_of("?#")));
}

std::string hr_text(HRESULT hr) { return fmt::format("0x{:08X}", static_cast<unsigned>(hr)); }

// The program's own log: spdlog's default logger writes nowhere in a program without a console.
std::shared_ptr<spdlog::logger> programm_log() { return protokoll::ziel(protokoll::lib); }

// COREWEBVIEW2_PROCESS_FAILED_KIND in words.
std::string prozess_art(int art) {
  switch (art) {
    case browser_prozess_beendet:
      return "Browserprozess beendet";
    case anzeige_prozess_beendet:
      return "Anzeigeprozess beendet";
    case 2:
      return "Anzeigeprozess antwortet nicht";
    case 3:
      return "Anzeigeprozess eines Rahmens beendet";
    case 4:
      return "Hilfsprozess beendet";
    case 5:
      return "Sandbox-Hilfsprozess beendet";
    case 6:
      return "GPU-Prozess beendet";
    default:
      return fmt::format("unbekannte Art {}", art);
  }
}

}  // namespace

WebView2Ansicht::WebView2Ansicht(Laufzeit laufzeit) : laufzeit_(std::move(laufzeit)) {}

WebView2Ansicht::~WebView2Ansicht() { schliessen(); }

void WebView2Ansicht::fehlgeschlagen(const std::string& grund) {
  programm_log()->error("[start] Die Seite lässt sich nicht anzeigen: {}", grund);
}

void WebView2Ansicht::fehlgeschlagen(const std::string& was, HRESULT ergebnis) {
  fehlgeschlagen(fmt::format("{} ({})", was, hr_text(ergebnis)));
}

void WebView2Ansicht::gezeigt(WinApp& app, HWND fenster) {
  if (geschlossen_) return;
  if (begonnen_) {
    if (controller_ && fenster == fenster_) controller_->put_IsVisible(TRUE);
    if (fenster == fenster_) wieder_laden();
    return;
  }
  begonnen_ = true;
  app_ = &app;
  fenster_ = fenster;
  // The runtime's objects live in this thread's single-threaded apartment.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return fehlgeschlagen("COM", hr);
  umgebung_anlegen();
}

void WebView2Ansicht::umgebung_anlegen() {
  auto ordner = app_->ordner(Ordner::lokale_daten);
  if (!ordner) return fehlgeschlagen(ordner.error());
  // Without a folder of ours the runtime would write beside the executable.
  auto daten = *ordner / L"webview2";
  std::error_code f;
  std::filesystem::create_directories(daten, f);
  auto fertig = rueckruf<EnvironmentCompletedHandler, HRESULT, Environment*>(
      [this, g = generation_](HRESULT r, Environment* u) {
        if (g == generation_) umgebung_fertig(r, u);
        return S_OK;
      });
  HRESULT hr;
  if (laufzeit_.art == Laufzeit::Art::lader) {
    hr = laufzeit_.erzeugen(nullptr, daten.c_str(), nullptr, fertig.get());
  } else {
    hr = laufzeit_.intern(true, laufzeit_.laufzeit_art, daten.c_str(), nullptr, fertig.get());
  }
  if (FAILED(hr)) fehlgeschlagen("Umgebung", hr);
}

void WebView2Ansicht::versteckt() {
  if (controller_ && !geschlossen_) controller_->put_IsVisible(FALSE);
}

void WebView2Ansicht::umgebung_fertig(HRESULT ergebnis, Environment* umgebung) {
  if (geschlossen_) return;
  if (FAILED(ergebnis) || umgebung == nullptr) return fehlgeschlagen("Umgebung", ergebnis);
  umgebung_ = Com<Environment>::behalten(umgebung);
  auto fertig = rueckruf<ControllerCompletedHandler, HRESULT, Controller*>(
      [this, g = generation_](HRESULT r, Controller* c) {
        if (g == generation_) {
          controller_fertig(r, c);
        } else if (c != nullptr) {
          c->Close();
        }
        return S_OK;
      });
  if (HRESULT hr = umgebung_->CreateCoreWebView2Controller(fenster_, fertig.get()); FAILED(hr))
    fehlgeschlagen("Controller", hr);
}

void WebView2Ansicht::controller_fertig(HRESULT ergebnis, Controller* controller) {
  if (geschlossen_) {
    if (controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(ergebnis) || controller == nullptr) return fehlgeschlagen("Controller", ergebnis);
  controller_ = Com<Controller>::behalten(controller);
  if (auto r = einrichten(); !r) fehlgeschlagen(r.error());
}

tl::expected<void, std::string> WebView2Ansicht::einrichten() {
  auto pruefen = [](const char* was, HRESULT hr) -> tl::expected<void, std::string> {
    if (FAILED(hr)) return tl::unexpected(fmt::format("{} ({})", was, hr_text(hr)));
    return {};
  };
  HRESULT hr = controller_->get_CoreWebView2(ansicht_.put());
  if (!ansicht_) hr = FAILED(hr) ? hr : E_POINTER;
  if (auto r = pruefen("get_CoreWebView2", hr); !r) return r;

  Com<Settings> einstellungen;
  hr = ansicht_->get_Settings(einstellungen.put());
  if (!einstellungen) hr = FAILED(hr) ? hr : E_POINTER;
  if (auto r = pruefen("get_Settings", hr); !r) return r;
  for (auto [was, h] : {std::pair{"put_AreDevToolsEnabled", einstellungen->put_AreDevToolsEnabled(FALSE)},
                        std::pair{"put_AreDefaultContextMenusEnabled",
                                  einstellungen->put_AreDefaultContextMenusEnabled(FALSE)},
                        std::pair{"put_IsStatusBarEnabled", einstellungen->put_IsStatusBarEnabled(FALSE)}}) {
    if (auto r = pruefen(was, h); !r) return r;
  }

  // The handlers stay registered until Close, which drops the runtime's references to them.
  Tok tok{};
  auto haupt = rueckruf<NavigationStartingEventHandler, WebView*, NavigationStartingEventArgs*>(
      [this](WebView*, NavigationStartingEventArgs* a) {
        navigation(a, true);
        return S_OK;
      });
  if (auto r = pruefen("add_NavigationStarting", ansicht_->add_NavigationStarting(haupt.get(), &tok)); !r)
    return r;
  auto rahmen = rueckruf<NavigationStartingEventHandler, WebView*, NavigationStartingEventArgs*>(
      [this](WebView*, NavigationStartingEventArgs* a) {
        navigation(a, false);
        return S_OK;
      });
  if (auto r =
          pruefen("add_FrameNavigationStarting", ansicht_->add_FrameNavigationStarting(rahmen.get(), &tok));
      !r)
    return r;
  auto ressourcen = rueckruf<WebResourceRequestedEventHandler, WebView*, WebResourceRequestedEventArgs*>(
      [this](WebView*, WebResourceRequestedEventArgs* a) {
        ressource(a);
        return S_OK;
      });
  if (auto r =
          pruefen("add_WebResourceRequested", ansicht_->add_WebResourceRequested(ressourcen.get(), &tok));
      !r)
    return r;
  auto muster = breit(seiten_ursprung) + L"*";
  if (auto r = pruefen("AddWebResourceRequestedFilter",
                       ansicht_->AddWebResourceRequestedFilter(muster.c_str(), alle_ressourcen));
      !r)
    return r;
  auto nachrichten = rueckruf<WebMessageReceivedEventHandler, WebView*, WebMessageReceivedEventArgs*>(
      [this](WebView*, WebMessageReceivedEventArgs* a) {
        nachricht(a);
        return S_OK;
      });
  if (auto r = pruefen("add_WebMessageReceived", ansicht_->add_WebMessageReceived(nachrichten.get(), &tok));
      !r)
    return r;
  auto beendet = rueckruf<ProcessFailedEventHandler, WebView*, ProcessFailedEventArgs*>(
      [this](WebView*, ProcessFailedEventArgs* a) {
        int art = -1;
        if (a == nullptr || FAILED(a->get_ProcessFailedKind(&art))) art = -1;
        prozess_beendet(art);
        return S_OK;
      });
  if (auto r = pruefen("add_ProcessFailed", ansicht_->add_ProcessFailed(beendet.get(), &tok)); !r) return r;

  groesse_geaendert(fenster_);
  if (auto r = pruefen("put_IsVisible", controller_->put_IsVisible(IsWindowVisible(fenster_) ? TRUE : FALSE));
      !r)
    return r;

  const auto& kontext = app_->kontext();
  auto seite =
      breit(std::string(seiten_ursprung) + (kontext.fenster.empty() ? "" : kontext.fenster.front().seite));
  if (!kontext.globale_schnittstelle) return pruefen("Navigate", ansicht_->Navigate(seite.c_str()));
  // The interface must be in place before the page's own script runs: navigate only once it is.
  auto skript = breit(seiten_schnittstelle("function (t) { window.chrome.webview.postMessage(t); }"));
  auto fertig = rueckruf<AddScriptCompletedHandler, HRESULT, LPCWSTR>(
      [this, seite, g = generation_](HRESULT r, LPCWSTR) {
        // The browser may have died meanwhile.
        if (geschlossen_ || g != generation_ || !ansicht_) return S_OK;
        if (FAILED(r)) {
          fehlgeschlagen("AddScriptToExecuteOnDocumentCreated", r);
          return S_OK;
        }
        if (HRESULT hr = ansicht_->Navigate(seite.c_str()); FAILED(hr)) fehlgeschlagen("Navigate", hr);
        return S_OK;
      });
  return pruefen("AddScriptToExecuteOnDocumentCreated",
                 ansicht_->AddScriptToExecuteOnDocumentCreated(skript.c_str(), fertig.get()));
}

void WebView2Ansicht::ressource(WebResourceRequestedEventArgs* args) {
  if (geschlossen_ || args == nullptr) return;
  Com<WebResourceRequest> anfrage;
  if (FAILED(args->get_Request(anfrage.put())) || !anfrage) return;
  LPWSTR uri = nullptr;
  anfrage->get_Uri(&uri);
  auto pfad = eigener_pfad(von_com(uri));
  // Not ours (the filter asks for our origin only): the runtime carries on as without us.
  if (!pfad) return;
  auto r = ressource_beantworten(app_->kontext(), *pfad);
  Com<IStream> inhalt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(r.inhalt.data()), static_cast<UINT>(r.inhalt.size())));
  std::string kopf;
  for (const auto& [name, wert] : r.kopf) {
    if (!kopf.empty()) kopf += "\n";
    kopf += name + ": " + wert;
  }
  Com<WebResourceResponse> antwort;
  HRESULT hr = umgebung_->CreateWebResourceResponse(inhalt.get(), r.status, breit(r.grund).c_str(),
                                                    breit(kopf).c_str(), antwort.put());
  if (FAILED(hr) || !antwort) return fehlgeschlagen("CreateWebResourceResponse", hr);
  if (hr = args->put_Response(antwort.get()); FAILED(hr)) fehlgeschlagen("put_Response", hr);
}

void WebView2Ansicht::navigation(NavigationStartingEventArgs* args, bool hauptdokument) {
  if (geschlossen_ || args == nullptr) return;
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  // The page stays on its own origin; links out go through the program's calls.
  if (!eigener_ursprung(von_com(uri))) {
    args->put_Cancel(TRUE);
    return;
  }
  if (hauptdokument) app_->seite_neu();
}

void WebView2Ansicht::nachricht(WebMessageReceivedEventArgs* args) {
  if (geschlossen_ || args == nullptr) return;
  LPWSTR quelle = nullptr;
  args->get_Source(&quelle);
  // Only our own page may call.
  if (!eigener_ursprung(von_com(quelle))) return;
  LPWSTR text = nullptr;
  HRESULT hr = args->TryGetWebMessageAsString(&text);
  auto nachricht = von_com(text);
  if (FAILED(hr)) return;
  app_->seite_nachricht(nachricht);
}

void WebView2Ansicht::prozess_beendet(int art) {
  if (geschlossen_ || !ansicht_) return;
  // The runtime restarts its helper processes itself; an unresponsive page may come back on its own.
  if (art != browser_prozess_beendet && art != anzeige_prozess_beendet) {
    programm_log()->warn("[start] Ein Prozess der Seite ist ausgefallen: {}", prozess_art(art));
    return;
  }
  // The page is gone: what the program sends from now on waits until the next one has subscribed.
  app_->seite_neu();
  if (grenze_.aufgegeben()) return;
  if (!grenze_.wiederholen(Ausfallgrenze::Uhr::now())) {
    aufgegeben_bei_ = art;
    programm_log()->error("[start] Die Seite wird nicht mehr neu geladen: {}, zum {}. Mal binnen {} s",
                          prozess_art(art), Ausfallgrenze::hoechstens + 1, Ausfallgrenze::zeitraum.count());
    return;
  }
  if (art == anzeige_prozess_beendet) {
    programm_log()->warn("[start] {}, die Seite wird neu geladen", prozess_art(art));
    if (HRESULT hr = ansicht_->Reload(); FAILED(hr)) fehlgeschlagen("Reload", hr);
    return;
  }
  programm_log()->warn("[start] {}, die Seite wird neu angelegt", prozess_art(art));
  // Every object of that browser is dead; scripts for the page wait for the new one.
  ansicht_ = {};
  // Not inside the dead view's own handler: closing its controller releases that handler.
  app_->im_hauptthread([this, g = generation_] {
    if (!geschlossen_ && g == generation_) neu_anlegen();
  });
}

// The user opens the window after the reloads stopped, and so asks for the page: it comes back as after
// that last failure, with a fresh count.
void WebView2Ansicht::wieder_laden() {
  if (!grenze_.aufgegeben()) return;
  grenze_ = {};
  if (aufgegeben_bei_ == anzeige_prozess_beendet && ansicht_) {
    programm_log()->warn("[start] Das Fenster wird geöffnet, die Seite wird neu geladen");
    if (HRESULT hr = ansicht_->Reload(); FAILED(hr)) fehlgeschlagen("Reload", hr);
    return;
  }
  programm_log()->warn("[start] Das Fenster wird geöffnet, die Seite wird neu angelegt");
  ansicht_ = {};
  neu_anlegen();
}

void WebView2Ansicht::neu_anlegen() {
  ++generation_;
  // Close still drops the runtime's references to our handlers.
  if (controller_) controller_->Close();
  controller_ = {};
  umgebung_ = {};
  umgebung_anlegen();
}

void WebView2Ansicht::skript_ausfuehren(const std::string& skript) {
  if (geschlossen_ || !ansicht_) return;
  auto fertig =
      rueckruf<ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>([](HRESULT, LPCWSTR) { return S_OK; });
  if (HRESULT hr = ansicht_->ExecuteScript(breit(skript).c_str(), fertig.get()); FAILED(hr))
    fehlgeschlagen("ExecuteScript", hr);
}

void WebView2Ansicht::groesse_geaendert(HWND fenster) {
  if (geschlossen_ || !controller_ || fenster != fenster_) return;
  RECT r{};
  GetClientRect(fenster, &r);
  controller_->put_Bounds(r);
}

void WebView2Ansicht::bewegt() {
  if (!geschlossen_ && controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView2Ansicht::fokus() {
  if (!geschlossen_ && controller_) controller_->MoveFocus(0);  // programmatic
}

void WebView2Ansicht::schliessen() {
  if (geschlossen_) return;
  geschlossen_ = true;
  // Close drops the runtime's references to our handlers before the window goes.
  if (controller_) controller_->Close();
  ansicht_ = {};
  controller_ = {};
  umgebung_ = {};
}

}  // namespace shell::win
