// The WebView2 page host under Wine: the real Win32 window, the real page assets, and the stand-in
// runtime of app/tests/shell/stellvertreter (the real runtime does not run under Wine). The stand-in
// records what the host did; the tests play the page's side through it.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "shell/bruecke.h"
#include "shell/eingebettete_seite.h"
#include "shell/win_webansicht_windows.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/shell_windows.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using namespace std::chrono_literals;
using testhilfe::pumpen_bis;
using Json = nlohmann::json;

namespace {

// Every URI the tests build starts with this origin; the host's own page is `ursprung +
// "index.html"`, and any other prefix counts as foreign.
const std::string ursprung(seiten_ursprung);
// The test uses this one folder twice: it points the runtime lookup at it through the environment,
// and it loads the recording DLL from inside it.
const std::filesystem::path stellvertreter_ordner = breit(NIMBO_WEBVIEW2_STELLVERTRETER);
const std::filesystem::path stellvertreter_dll =
    stellvertreter_ordner / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// The test's handle on the stand-in: the same module the host loads, by the same path.
struct Stellvertreter {
  // Each fixture loads the module at construction, before SetUp runs. If loading fails, every
  // later `fn` lookup reports the missing export as a test failure.
  HMODULE modul = LoadLibraryW(stellvertreter_dll.c_str());
  template <typename F>
  F fn(const char* name) {
    // GetProcAddress yields a FARPROC; the cast goes through `void*` to reach the caller's exact
    // function pointer type `F`.
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(modul, name)));
    // This is a non-fatal failure, so the null pointer is still returned to the caller.
    if (f == nullptr) ADD_FAILURE() << "stand-in lacks " << name;
    return f;
  }
  // The record is parsed afresh on each call, so polling loops see the current state and never a
  // cached one.
  Json protokoll() { return Json::parse(fn<const char* (*)()>("stellvertreter_protokoll")()); }
  void zuruecksetzen() { fn<void (*)()>("stellvertreter_zuruecksetzen")(); }
  struct Antwort {
    Json meta;
    std::map<std::string, std::string> kopf;
    std::string inhalt;
  };
  // This works in two steps. The request call returns the response's metadata as JSON, and a
  // second call hands over the body as pointer and length. Binary bodies such as the PNG keep
  // their zero bytes that way.
  Antwort anfrage(const std::string& uri) {
    Antwort a;
    a.meta = Json::parse(fn<const char* (*)(const char*)>("stellvertreter_anfrage")(uri.c_str()));
    const char* daten = nullptr;
    std::size_t n = fn<std::size_t (*)(const char**)>("stellvertreter_inhalt")(&daten);
    a.inhalt.assign(daten, n);
    // The headers arrive as one text of "Name: value" lines joined by newlines. For example,
    // "Content-Type: image/png\nX-Content-Type-Options: nosniff" gives two map entries. A line
    // without ": " is skipped, and for a repeated name the last line wins.
    std::string kopf = a.meta.value("kopf", "");
    for (std::size_t pos = 0; pos < kopf.size();) {
      auto ende = kopf.find('\n', pos);
      auto zeile = kopf.substr(pos, ende == std::string::npos ? std::string::npos : ende - pos);
      auto trenner = zeile.find(": ");
      if (trenner != std::string::npos) a.kopf[zeile.substr(0, trenner)] = zeile.substr(trenner + 2);
      // The last line may have no trailing newline; `npos` then ends the loop at the text's end.
      pos = ende == std::string::npos ? kopf.size() : ende + 1;
    }
    return a;
  }
  // Posts `text` as a web message from source `quelle`. The tests expect 1 for every message,
  // whether it comes from our document or from a foreign source.
  int nachricht(const std::string& quelle, const std::string& text) {
    return fn<int (*)(const char*, const char*)>("stellvertreter_nachricht")(quelle.c_str(), text.c_str());
  }
  // The result is the cancel flag the tests compare with: 1 means the host cancelled the
  // navigation, 0 means it let it through. `rahmen` sends it as a frame navigation instead of a
  // top-level one.
  int navigation(const std::string& uri, bool rahmen) {
    return fn<int (*)(const char*, int)>("stellvertreter_navigation")(uri.c_str(), rahmen ? 1 : 0);
  }
  // One of the runtime's processes ends; the handlers called.
  int prozess_ende(int art) { return fn<int (*)(int)>("stellvertreter_prozess_ende")(art); }
  // The scripts the host ran in the page, in order; an empty list if none were recorded yet.
  std::vector<std::string> ausgefuehrt() {
    return protokoll().value("ausgefuehrt", std::vector<std::string>{});
  }
  // The names of the host's calls into the runtime, in order; tests compare positions in it with
  // `stelle`.
  std::vector<std::string> ablauf() { return protokoll().value("ablauf", std::vector<std::string>{}); }
};

// The page the build embeds, in a context of the test's own.
Kontext seiten_kontext() {
  // A fresh id per test keeps each program's data folder apart; the assets are swapped for the
  // ones built into the program.
  auto k = testhilfe::test_kontext(testhilfe::neue_kennung());
  k.assets = shell::eingebettete_assets();
  return k;
}

// Returns the index of `wert`, or `liste.size()` when it is absent. So `EXPECT_LT(stelle(...),
// size)` proves presence and `EXPECT_EQ(..., size)` proves absence. Example: for {"A","B"}, "B"
// gives 1 and "C" gives 2.
std::size_t stelle(const std::vector<std::string>& liste, const std::string& wert) {
  return static_cast<std::size_t>(std::find(liste.begin(), liste.end(), wert) - liste.begin());
}

// Runs everything the main thread has queued so far.
void abarbeiten(WinApp& app) {
  // This queues a marker behind the work already queued. Once the marker has run, the work before
  // it has run too, as long as the main thread runs its queue in order.
  bool fertig = false;
  app.im_hauptthread([&] { fertig = true; });
  EXPECT_TRUE(pumpen_bis([&] { return fertig; }));
}

// The program with the real host, the runtime found through the variable that names the stand-in's folder.
class Seite : public ::testing::Test {
 protected:
  // The variable must be set before `bauen` calls `laufzeit_finden`. The reset clears whatever the
  // previous test left in the shared module.
  void SetUp() override {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", stellvertreter_ordner.c_str());
    sv.zuruecksetzen();
  }
  void TearDown() override {
    // The program is torn down while the variable still names the folder; only then is the
    // variable cleared.
    abbauen();
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  }
  // The program goes, with its folder; the stand-in starts afresh.
  void abbauen() {
    // `app` is null when `bauen` failed or a test already reset it.
    if (app) {
      // The data folder is read before `reset`, because the program that knows it is gone
      // afterwards.
      auto daten = app->ordner(Ordner::lokale_daten);
      app.reset();
      std::error_code f;
      // The `error_code` overload keeps a failed removal from throwing during teardown.
      if (daten) std::filesystem::remove_all(*daten, f);
    }
    sv.zuruecksetzen();
  }
  // ASSERTs here leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
  // test as well.
  void bauen(Registrierung reg = {}) {
    auto laufzeit = laufzeit_finden();
    ASSERT_TRUE(laufzeit) << laufzeit.error();
    // The host takes ownership of the runtime that was found.
    auto a = WinApp::bauen(seiten_kontext(), std::move(reg),
                           std::make_unique<WebView2Ansicht>(std::move(*laufzeit)));
    ASSERT_TRUE(a) << a.error();
    app = std::move(*a);
  }
  // Shows the window and waits until the host has navigated to the page.
  void zeigen() {
    // Showing the window is what makes the host create the web view; building the program alone
    // does not.
    app->fenster("main")->zeigen();
    // Passes once the most recent navigation is the page itself; on failure the whole record is
    // printed.
    ASSERT_TRUE(pumpen_bis([&] {
      auto n = sv.protokoll().value("navigationen", Json::array());
      return !n.empty() && n.back()["uri"] == ursprung + "index.html";
    })) << sv.protokoll().dump(1);
  }
  // The main window is cast to `WinFenster` to reach its native handle.
  HWND hwnd() { return static_cast<WinFenster*>(app->fenster("main"))->hwnd(); }
  // The page's message, from our own document.
  void seite_sagt(const Json& nachricht) {
    // The source is our own document, so the host takes the message as the page's call.
    EXPECT_EQ(sv.nachricht(ursprung + "index.html", nachricht.dump()), 1);
  }
  // The message shape the page uses to subscribe; `id` comes back in the answer script.
  void abonnieren(int id, const std::string& ereignis) {
    seite_sagt({{"id", id}, {"name", "ereignis:abonnieren"}, {"argumente", {{"name", ereignis}}}});
  }
  // Documents of ours loaded in the window so far.
  int seiten() {
    // Counts documents of ours: top-level navigations to index.html that were not cancelled. A
    // reload or a rebuilt web view navigates again, so one recovery takes the count from 1 to 2.
    int n = 0;
    for (const auto& nav : sv.protokoll().value("navigationen", Json::array()))
      n += nav["uri"] == ursprung + "index.html" && !nav["rahmen"] && !nav["abgebrochen"];
    return n;
  }

  // `sv` is declared before `app`, so `app` is destroyed first, and the host's final calls still
  // reach a loaded module.
  Stellvertreter sv;
  std::unique_ptr<WinApp> app;
};

// Events sent before the first show are held. The web view appears only at the first show, and
// held events reach each document only after it subscribes.
TEST_F(Seite, EntstehtErstBeimErstenZeigenUndGehalteneEreignisseFolgenDemAbonnement) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  // Before the window was ever shown: events are sent, from another thread too, and no web view exists.
  std::thread([&] {
    app->senden("zustand", Json{{"phase", "getrennt"}});
    app->senden("frage", "abmelden");
  }).join();
  app->senden("zustand", Json{{"phase", "verbinde"}});
  app->senden("frage", "beenden");
  abarbeiten(*app);
  // No environment was requested, so no key was recorded.
  EXPECT_FALSE(sv.protokoll().contains("umgebungen")) << sv.protokoll().dump(1);

  ASSERT_NO_FATAL_FAILURE(zeigen());
  auto p = sv.protokoll();
  // Exactly one environment after the first show.
  ASSERT_EQ(p["umgebungen"].size(), 1u);
  const auto& u = p["umgebungen"][0];
  EXPECT_EQ(u["weg"], "eingebettet");
  EXPECT_EQ(u["laufzeit_art"], 1);
  auto daten = app->ordner(Ordner::lokale_daten);
  ASSERT_TRUE(daten);
  // `equivalent` compares the folders themselves, since the recorded path and the joined path may
  // differ in spelling.
  EXPECT_TRUE(std::filesystem::equivalent(breit(u["daten"].get<std::string>()), *daten / L"webview2"))
      << u["daten"];
  // The controller is attached to the main window's native handle.
  EXPECT_EQ(p["controller"][0]["fenster"], reinterpret_cast<std::uintptr_t>(hwnd()));
  EXPECT_EQ(p["einstellungen"],
            (Json{{"entwicklerwerkzeuge", false}, {"kontextmenue", false}, {"statusleiste", false}}));
  // One resource filter, covering every URI under our origin.
  EXPECT_EQ(p["filter"], (Json::array({Json{ursprung + "*", 0}})));
  EXPECT_TRUE(p["sichtbar"].get<bool>());
  EXPECT_FALSE(p.contains("fehlende_methoden")) << p.dump(1);

  // The global interface is in place before the page: registered first, navigated after.
  auto ablauf = sv.ablauf();
  // Both positions come from one call list. `skript < navigiert` shows the script was added first,
  // and `navigiert < size` shows the navigation happened at all.
  auto skript = stelle(ablauf, "AddScriptToExecuteOnDocumentCreated");
  auto navigiert = stelle(ablauf, "Navigate " + ursprung + "index.html");
  EXPECT_LT(skript, navigiert);
  EXPECT_LT(navigiert, ablauf.size());
  ASSERT_EQ(p["skripte_vor_dokument"].size(), 1u);
  EXPECT_EQ(p["skripte_vor_dokument"][0],
            seiten_schnittstelle("function (t) { window.chrome.webview.postMessage(t); }"));

  // Nothing reached the page yet: it has not subscribed.
  abarbeiten(*app);
  // The held events stay held after queued work runs, because the page has not subscribed.
  EXPECT_TRUE(sv.ausgefuehrt().empty());
  // Both subscription messages are posted before anything is checked.
  seite_sagt({{"id", 1}, {"name", "ereignis:abonnieren"}, {"argumente", {{"name", "frage"}}}});
  seite_sagt({{"id", 2}, {"name", "ereignis:abonnieren"}, {"argumente", {{"name", "zustand"}}}});
  // The expected order shows what was held. Both "frage" events come, in the order sent, even the
  // one from the other thread. Of the two "zustand" events only the later ("verbinde") is
  // delivered. Each answer comes before the held events of its subscription.
  std::vector<std::string> erwartet = {antwort_skript(1, true, nullptr), ereignis_skript("frage", "abmelden"),
                                       ereignis_skript("frage", "beenden"), antwort_skript(2, true, nullptr),
                                       ereignis_skript("zustand", Json{{"phase", "verbinde"}})};
  // The test first waits for enough scripts, then compares them exactly, so any extra or reordered
  // script also fails.
  ASSERT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() >= erwartet.size(); }));
  EXPECT_EQ(sv.ausgefuehrt(), erwartet);

  // Subscribed, an event goes at once.
  std::thread([&] { app->senden("zustand", Json{{"phase", "verbunden"}}); }).join();
  erwartet.push_back(ereignis_skript("zustand", Json{{"phase", "verbunden"}}));
  EXPECT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt() == erwartet; }));

  // A new document of ours: held again until it subscribes.
  EXPECT_EQ(sv.navigation(ursprung + "index.html", false), 0);
  app->senden("frage", "beenden");
  abarbeiten(*app);
  // Nothing new ran: the event waits for the new document to subscribe.
  EXPECT_EQ(sv.ausgefuehrt(), erwartet);
  // The new document may reuse id 1; its answer carries that id again.
  seite_sagt({{"id", 1}, {"name", "ereignis:abonnieren"}, {"argumente", {{"name", "frage"}}}});
  erwartet.push_back(antwort_skript(1, true, nullptr));
  erwartet.push_back(ereignis_skript("frage", "beenden"));
  EXPECT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt() == erwartet; }));

  // Hidden and shown again: the same web view.
  app->fenster("main")->verstecken();
  // The host passes visibility on to the runtime, and hiding does not destroy the web view.
  EXPECT_TRUE(pumpen_bis([&] { return !sv.protokoll()["sichtbar"].get<bool>(); }));
  app->fenster("main")->zeigen();
  EXPECT_TRUE(pumpen_bis([&] { return sv.protokoll()["sichtbar"].get<bool>(); }));
  // Showing again reuses the environment; no second one was requested.
  EXPECT_EQ(sv.protokoll()["umgebungen"].size(), 1u);

  app.reset();
  // Destroying the program closes the controller as its last call.
  EXPECT_EQ(sv.ablauf().back(), "Close");
}

// Asks for assets through the recording module as the web view would, and checks status, type,
// body and security headers.
TEST_F(Seite, AssetsMitRichtlinieNosniffUndFrischerStilNonceUnbekanntes404) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  auto js = testhilfe::seitendatei("app.js");
  auto png = testhilfe::seitendatei("logo.png");
  // Captures the nonce of the inline style element; its alphabet is base64.
  std::regex nonce_attribut("<style nonce=\"([A-Za-z0-9+/=]+)\">");
  std::set<std::string> nonces;
  struct Fall {
    std::string uri;
    int status;
    std::string typ;
  } faelle[] = {
      {ursprung + "index.html", 200, "text/html"},
      {ursprung + "index.html?neu=1#oben", 200, "text/html"},
      {ursprung, 200, "text/html"},
      {ursprung + "app.js", 200, "text/javascript"},
      {ursprung + "logo.png", 200, "image/png"},
      {ursprung + "fehlt.png", 404, "text/plain; charset=utf-8"},
      {ursprung + "ui/app.js", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& f : faelle) {
    auto a = sv.anfrage(f.uri);
    // The request reached the host's resource handler and was answered.
    ASSERT_TRUE(a.meta.value("beantwortet", false)) << f.uri << " " << a.meta.dump();
    EXPECT_EQ(a.meta["status"], f.status) << f.uri;
    EXPECT_EQ(a.kopf["Content-Type"], f.typ) << f.uri;
    EXPECT_EQ(a.kopf["X-Content-Type-Options"], "nosniff") << f.uri;
    if (f.typ == "text/javascript") {
      EXPECT_EQ(a.inhalt, js);
    }
    if (f.typ == "image/png") {
      EXPECT_EQ(a.inhalt, png);
    }
    // Only HTML answers carry a content security policy.
    if (f.typ != "text/html") {
      EXPECT_EQ(a.kopf.count("Content-Security-Policy"), 0u) << f.uri;
      continue;
    }
    // HTML answers carry the status text "OK".
    EXPECT_EQ(a.meta["grund"], "OK");
    // The policy as on Linux: the script's hash; 'unsafe-inline' covers the style element, whose nonce
    // is fresh at each serving.
    EXPECT_EQ(a.kopf["Content-Security-Policy"], testhilfe::seitenrichtlinie(js));
    std::smatch m;
    // The first 400 bytes of the body are printed if the nonce attribute is missing.
    ASSERT_TRUE(std::regex_search(a.inhalt, m, nonce_attribut)) << a.inhalt.substr(0, 400);
    nonces.insert(m[1].str());
  }
  // Three HTML servings gave three different nonces.
  EXPECT_EQ(nonces.size(), 3u) << "a fresh nonce at each serving";
  // Another origin is not ours to answer.
  EXPECT_FALSE(sv.anfrage("https://andere.example/app.js").meta.value("gefiltert", true));
}

// Calls from foreign sources never reach the command handler. Window calls are refused unless
// granted, and a built-in query is answered.
TEST_F(Seite, AufrufeNurVonUnseremUrsprungUndFacilityAufrufeNurNachFreigabe) {
  std::vector<std::string> befehle;
  Registrierung reg;
  reg.befehl_namen = {"zustand"};
  // Records each command name and answers at once; returning true marks the command as handled.
  reg.befehle = [&](App&, const std::string& name, const Json&, Antwort antwort) {
    befehle.push_back(name);
    antwort.erfuellen(Json{{"phase", "getrennt"}});
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(bauen(std::move(reg)));
  ASSERT_NO_FATAL_FAILURE(zeigen());
  const Json aufruf = {{"id", 7}, {"name", "zustand"}, {"argumente", Json::object()}};
  // The foreign sources are a different host, a lookalike host that starts with our host name, the
  // http scheme, about:blank and an empty source.
  for (const char* fremd : {"https://boese.example/index.html", "https://app.nimbo.example.boese.example/",
                            "http://app.nimbo.example/index.html", "about:blank", ""}) {
    EXPECT_EQ(sv.nachricht(fremd, aufruf.dump()), 1);
  }
  seite_sagt(aufruf);
  seite_sagt({{"id", 8}, {"name", "fenster:zeigen"}, {"argumente", Json::object()}});
  // The message has no `argumente` field and is still answered.
  seite_sagt({{"id", 9}, {"name", "app:version"}});
  // Only our three calls get answers. `fenster:zeigen` is refused with a message naming it, and
  // `app:version` returns "2.5.0".
  std::vector<std::string> erwartet = {antwort_skript(7, true, Json{{"phase", "getrennt"}}),
                                       antwort_skript(8, false, "Nicht erlaubt: fenster:zeigen"),
                                       antwort_skript(9, true, "2.5.0")};
  EXPECT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() >= erwartet.size(); }));
  // After the wait the queue is drained, so any late answers to foreign messages would show up in
  // the exact comparison.
  abarbeiten(*app);
  EXPECT_EQ(sv.ausgefuehrt(), erwartet);
  // The handler ran exactly once, for our own call.
  EXPECT_EQ(befehle, std::vector<std::string>{"zustand"});
}

// The host cancels navigation to anything outside our origin; our own assets are allowed.
TEST_F(Seite, NavigationZuAnderemUrsprungWirdAbgebrochen) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  struct Fall {
    std::string uri;
    int abgebrochen;
  } faelle[] = {
      {ursprung + "index.html", 0},
      {ursprung + "logo.png", 0},
      {"https://boese.example/", 1},
      {"https://app.nimbo.example.boese.example/index.html", 1},
      {"http://app.nimbo.example/index.html", 1},
      {"file:///C:/windows/win.ini", 1},
      {"about:blank", 1},
      {"javascript:alert(1)", 1},
  };
  for (const auto& f : faelle) {
    // Each case is checked both as a top-level navigation and as a frame navigation.
    EXPECT_EQ(sv.navigation(f.uri, false), f.abgebrochen) << f.uri;
    EXPECT_EQ(sv.navigation(f.uri, true), f.abgebrochen) << "frame " << f.uri;
  }
}

// The web view's bounds follow the window's client area, and window moves are reported to the
// runtime.
TEST_F(Seite, GrenzenFolgenDerGroesseUndBewegungWirdGemeldet) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  // Returns the client rectangle in the same four-number form as the recorded `grenzen` entries.
  auto innen = [&] {
    RECT r{};
    GetClientRect(hwnd(), &r);
    return Json{r.left, r.top, r.right, r.bottom};
  };
  auto vorige = innen();
  // The bounds set at creation already match the client area.
  EXPECT_EQ(sv.protokoll()["grenzen"].back(), vorige);
  for (auto [b, h] : {std::pair{700, 800}, std::pair{520, 600}}) {
    // These are outer sizes; the client area is smaller, so the test compares client rectangles.
    SetWindowPos(hwnd(), nullptr, 0, 0, b, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // If Wine kept the old size, the test would prove nothing, so it checks the client area
    // changed.
    EXPECT_NE(innen(), vorige) << "the window did not change its size";
    vorige = innen();
    EXPECT_TRUE(pumpen_bis([&] { return sv.protokoll()["grenzen"].back() == vorige; }))
        << sv.protokoll()["grenzen"].dump() << " " << vorige.dump();
  }
  // A move alone changes no bounds, so it is checked through the recorded move count.
  auto vorher = sv.protokoll().value("bewegt", 0);
  SetWindowPos(hwnd(), nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(pumpen_bis([&] { return sv.protokoll().value("bewegt", 0) > vorher; }));
}

// COREWEBVIEW2_PROCESS_FAILED_KIND
constexpr int browser_beendet = 0, anzeige_beendet = 1;

// When the page's process ends, the same web view reloads. An event sent meanwhile is held for the
// reloaded document and sent after it subscribes.
TEST_F(Seite, EndetDerAnzeigeprozessWirdDieSeiteNeuGeladenUndEreignisseWartenAufIhrAbonnement) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  abonnieren(1, "zustand");
  // The one script so far is the answer to the subscription.
  ASSERT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == 1; }));
  // The capture starts after setup, so it holds only lines from the failure on.
  testhilfe::LogMitschnitt log;

  EXPECT_EQ(sv.prozess_ende(anzeige_beendet), 1) << "no handler for ProcessFailed";
  // Sent while the page is gone: held for the reloaded one.
  app->senden("zustand", Json{{"phase", "verbunden"}});
  EXPECT_TRUE(pumpen_bis([&] { return seiten() == 2; })) << sv.protokoll().dump(1);
  auto ablauf = sv.ablauf();
  // The recovery is a reload of the existing view.
  EXPECT_LT(stelle(ablauf, "Reload"), ablauf.size());
  abarbeiten(*app);
  // The held event did not reach the reloaded document before it subscribed.
  EXPECT_EQ(sv.ausgefuehrt().size(), 1u);
  abonnieren(2, "zustand");
  std::vector<std::string> neu = {antwort_skript(2, true, nullptr),
                                  ereignis_skript("zustand", Json{{"phase", "verbunden"}})};
  EXPECT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == 3; }));
  auto ausgefuehrt = sv.ausgefuehrt();
  // The first entry is the old subscription's answer; only the entries after it are compared.
  EXPECT_EQ(std::vector<std::string>(ausgefuehrt.begin() + 1, ausgefuehrt.end()), neu);
  // The same web view: no new environment, no new controller.
  EXPECT_EQ(sv.protokoll()["umgebungen"].size(), 1u);
  EXPECT_EQ(sv.protokoll()["controller"].size(), 1u);
  EXPECT_TRUE(
      log.enthaelt("warning nimbo_drive_lib: [start] Anzeigeprozess beendet, die Seite wird neu geladen"))
      << testing::PrintToString(log.zeilen());
}

// When the browser process ends, a new environment and controller are made in the same window. The
// dead controller is closed first.
TEST_F(Seite, EndetDerBrowserprozessEntstehenUmgebungUndControllerNeuImSelbenFenster) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  abonnieren(1, "frage");
  ASSERT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == 1; }));
  testhilfe::LogMitschnitt log;

  EXPECT_EQ(sv.prozess_ende(browser_beendet), 1) << "no handler for ProcessFailed";
  app->senden("frage", "beenden");
  ASSERT_TRUE(pumpen_bis([&] { return seiten() == 2; })) << sv.protokoll().dump(1);
  auto p = sv.protokoll();
  ASSERT_EQ(p["umgebungen"].size(), 2u);
  // The second environment was requested with the same parameters as the first.
  EXPECT_EQ(p["umgebungen"][1], p["umgebungen"][0]);
  ASSERT_EQ(p["controller"].size(), 2u);
  EXPECT_EQ(p["controller"][1]["fenster"], reinterpret_cast<std::uintptr_t>(hwnd()));
  EXPECT_TRUE(p["sichtbar"].get<bool>());
  // The dead controller closed before the new one was asked for; the new view set up as the first.
  auto ablauf = sv.ablauf();
  auto geschlossen = stelle(ablauf, "Close");
  // Searches after the first controller request for the second one.
  auto zweiter = std::find(ablauf.begin() + stelle(ablauf, "CreateCoreWebView2Controller") + 1, ablauf.end(),
                           "CreateCoreWebView2Controller");
  EXPECT_LT(geschlossen, static_cast<std::size_t>(zweiter - ablauf.begin()));
  // The document script and the resource filter were registered again on the new view, once per
  // view.
  EXPECT_EQ(p["skripte_vor_dokument"].size(), 2u);
  EXPECT_EQ(p["filter"].size(), 2u);
  EXPECT_FALSE(p.contains("fehlende_methoden")) << p.dump(1);

  // The new page is served and calls; the question waited for it.
  EXPECT_EQ(sv.anfrage(ursprung + "index.html").meta["status"], 200);
  abarbeiten(*app);
  EXPECT_EQ(sv.ausgefuehrt().size(), 1u);
  abonnieren(2, "frage");
  std::vector<std::string> neu = {antwort_skript(2, true, nullptr), ereignis_skript("frage", "beenden")};
  EXPECT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == 3; }));
  auto ausgefuehrt = sv.ausgefuehrt();
  EXPECT_EQ(std::vector<std::string>(ausgefuehrt.begin() + 1, ausgefuehrt.end()), neu);
  EXPECT_TRUE(
      log.enthaelt("warning nimbo_drive_lib: [start] Browserprozess beendet, die Seite wird neu angelegt"))
      << testing::PrintToString(log.zeilen());

  app.reset();
  EXPECT_EQ(sv.ablauf().back(), "Close");
}

// Other failure kinds are only logged: no reload and no rebuild.
TEST_F(Seite, AndereProzesseDerLaufzeitWerdenNurProtokolliert) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  abonnieren(1, "zustand");
  ASSERT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == 1; }));
  testhilfe::LogMitschnitt log;
  // Kinds 2 to 6 have names; an unlisted kind is logged with its number.
  const std::pair<int, std::string> faelle[] = {{2, "Anzeigeprozess antwortet nicht"},
                                                {3, "Anzeigeprozess eines Rahmens beendet"},
                                                {4, "Hilfsprozess beendet"},
                                                {5, "Sandbox-Hilfsprozess beendet"},
                                                {6, "GPU-Prozess beendet"},
                                                {42, "unbekannte Art 42"}};
  for (const auto& [art, name] : faelle) {
    EXPECT_EQ(sv.prozess_ende(art), 1) << art;
    EXPECT_TRUE(
        log.enthaelt("warning nimbo_drive_lib: [start] Ein Prozess der Seite ist ausgefallen: " + name))
        << art << " " << testing::PrintToString(log.zeilen());
  }
  // The page stays as it is and still gets its events.
  app->senden("zustand", Json{{"phase", "verbunden"}});
  EXPECT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == 2; }));
  EXPECT_EQ(seiten(), 1);
  // `Reload` is absent from the call list.
  EXPECT_EQ(stelle(sv.ablauf(), "Reload"), sv.ablauf().size());
  EXPECT_EQ(sv.protokoll()["umgebungen"].size(), 1u);
}

// Three recoveries are allowed; a fourth failure within a minute stops them. The loop takes
// `seiten()` from 1 to 4, and the fourth failure brings no new page.
TEST_F(Seite, NachDreiErholungenBinnenEinerMinuteHoertEsAufUndDasProgrammLaeuftWeiter) {
  ASSERT_NO_FATAL_FAILURE(bauen());
  ASSERT_NO_FATAL_FAILURE(zeigen());
  testhilfe::LogMitschnitt log;
  int erwartet = 1;
  for (int art : {anzeige_beendet, browser_beendet, anzeige_beendet}) {
    EXPECT_EQ(sv.prozess_ende(art), 1) << art;
    ++erwartet;
    ASSERT_TRUE(pumpen_bis([&] { return seiten() == erwartet; })) << art << " " << sv.protokoll().dump(1);
  }
  EXPECT_EQ(sv.prozess_ende(browser_beendet), 1);
  const std::string aufgehoert =
      "error nimbo_drive_lib: [start] Die Seite wird nicht mehr neu geladen: Browserprozess beendet, zum 4. "
      "Mal binnen 60 s";
  EXPECT_TRUE(pumpen_bis([&] { return log.enthaelt(aufgehoert); })) << testing::PrintToString(log.zeilen());
  abarbeiten(*app);
  // Two environments: the first one, and the one the loop's browser failure made. The stopped
  // recovery made none.
  EXPECT_EQ(sv.protokoll()["umgebungen"].size(), 2u);
  EXPECT_EQ(seiten(), erwartet);
  // The main thread still serves the program.
  bool bedient = false;
  // Work queued from another thread still runs on the main thread.
  std::thread([&] { app->im_hauptthread([&] { bedient = true; }); }).join();
  EXPECT_TRUE(pumpen_bis([&] { return bedient; }));
}

// Past the bound the window still shows its last picture. Opening it again, whether it shows or was
// hidden, brings the page back as after that last failure, and three more recoveries are allowed.
TEST_F(Seite, NachDemAufhoerenBringtDasNaechsteZeigenDieSeiteMitFrischerZaehlungZurueck) {
  // After recovery stops, the next show brings the page back. A page process failure needs only a
  // reload; a browser failure needs a new environment.
  struct Fall {
    const char* name;
    int letzte;                   // the failure past the bound
    std::size_t neue_umgebungen;  // made by the show after it
    std::size_t neue_reloads;
  } faelle[] = {{"page process", anzeige_beendet, 0, 1}, {"browser process", browser_beendet, 1, 0}};
  // Each case builds and tears down its own program.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    ASSERT_NO_FATAL_FAILURE(bauen());
    ASSERT_NO_FATAL_FAILURE(zeigen());
    testhilfe::LogMitschnitt log;
    const auto reloads = [&] {
      auto a = sv.ablauf();
      return static_cast<std::size_t>(std::count(a.begin(), a.end(), "Reload"));
    };
    const std::string aufgehoert = "error nimbo_drive_lib: [start] Die Seite wird nicht mehr neu geladen";
    int erwartet = 1;
    // Two rounds in one program. The second round allows three more recoveries before the stop,
    // which shows the count started over after the show.
    for (bool versteckt : {false, true}) {
      SCOPED_TRACE(versteckt ? "hidden, then shown" : "shown again while it shows");
      for (int art : {anzeige_beendet, browser_beendet, anzeige_beendet}) {
        EXPECT_EQ(sv.prozess_ende(art), 1) << art;
        ++erwartet;
        ASSERT_TRUE(pumpen_bis([&] { return seiten() == erwartet; })) << art << " " << sv.protokoll().dump(1);
      }
      // Counts stop lines by prefix, since the text after the prefix names the failure.
      const auto stopps = [&] {
        auto z = log.zeilen();
        return std::count_if(z.begin(), z.end(),
                             [&](const std::string& l) { return l.starts_with(aufgehoert); });
      };
      const auto vorher = stopps();
      EXPECT_EQ(sv.prozess_ende(f.letzte), 1);
      // Exactly one more stop line appears for the failure past the bound.
      ASSERT_TRUE(pumpen_bis([&] { return stopps() == vorher + 1; })) << testing::PrintToString(log.zeilen());
      // Sent while no page listens: held for the one the show brings.
      app->senden("frage", "beenden");
      abarbeiten(*app);
      // After the stop no page came back on its own.
      ASSERT_EQ(seiten(), erwartet);
      const auto umgebungen = sv.protokoll()["umgebungen"].size();
      const auto reloads_vorher = reloads();
      const auto ausgefuehrt = sv.ausgefuehrt().size();

      // Hiding alone must not bring the page back.
      if (versteckt) {
        app->fenster("main")->verstecken();
        ASSERT_TRUE(pumpen_bis([&] { return !sv.protokoll()["sichtbar"].get<bool>(); }));
        abarbeiten(*app);
        EXPECT_EQ(seiten(), erwartet) << "hiding does not bring it back";
      }
      app->fenster("main")->zeigen();
      ++erwartet;
      // The show brings exactly one new document.
      ASSERT_TRUE(pumpen_bis([&] { return seiten() == erwartet; })) << sv.protokoll().dump(1);
      EXPECT_EQ(sv.protokoll()["umgebungen"].size(), umgebungen + f.neue_umgebungen);
      EXPECT_EQ(reloads(), reloads_vorher + f.neue_reloads);
      EXPECT_TRUE(sv.protokoll()["sichtbar"].get<bool>());
      abonnieren(9, "frage");
      // Two new scripts: the answer to id 9 and the held event.
      ASSERT_TRUE(pumpen_bis([&] { return sv.ausgefuehrt().size() == ausgefuehrt + 2; }));
      EXPECT_EQ(sv.ausgefuehrt().back(), ereignis_skript("frage", "beenden"));
      // A show of the page that is there changes nothing.
      app->fenster("main")->zeigen();
      abarbeiten(*app);
      EXPECT_EQ(seiten(), erwartet);
    }
    // Clears the program and the record, so the next case starts from zero.
    abbauen();
  }
}

}  // namespace
