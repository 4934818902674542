// The Linux shell itself under Xvfb (scripts/testumgebung). Each case runs the shell in a child process,
// because running the shell ends its process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/shell_kontext.h"

namespace {

using namespace std::chrono_literals;

// The shell tests' context with the strictest policy and no facility call granted (each case grants its own).
shell::Kontext kontext() {
  auto k = testhilfe::test_kontext("de.nbm.drive");
  k.csp = "default-src 'self'";
  k.erlaubt.clear();
  return k;
}

struct Ende {
  int code = -1;
  std::string fehlerausgabe;
};

// Runs the shell in a child with the given environment; the child's standard error is captured.
Ende im_kind(const std::filesystem::path& ordner, const std::map<std::string, std::string>& umgebung,
             const std::function<void(shell::Builder&)>& registrieren,
             const std::function<void(shell::Kontext&)>& anpassen = {}) {
  auto fehler = ordner / "kind.err";
  // The child's environment is made before the fork: setenv in the child could wait forever for a lock
  // that another thread of this process held at the fork.
  std::vector<std::string> eintraege;
  for (char** e = environ; *e; ++e) {
    std::string_view eintrag(*e);
    if (!umgebung.contains(std::string(eintrag.substr(0, eintrag.find('=')))))
      eintraege.emplace_back(eintrag);
  }
  for (const auto& [k, v] : umgebung) eintraege.push_back(k + "=" + v);
  std::vector<char*> kind_umgebung;
  for (auto& e : eintraege) kind_umgebung.push_back(e.data());
  kind_umgebung.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(fehler.c_str(), "w", stderr)) _exit(98);
    environ = kind_umgebung.data();
    shell::Builder b;
    registrieren(b);
    auto k = kontext();
    if (anpassen) anpassen(k);
    auto r = b.laufen(std::move(k));
    std::fprintf(stderr, "laufen: %s\n", r ? "zurück" : r.error().c_str());
    _exit(99);
  }
  Ende e;
  int status = 0;
  if (!testhilfe::warte_bis([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return e;
  }
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.fehlerausgabe = testhilfe::datei_lesen(fehler);
  return e;
}

// Checks inside the child: each failed one goes to standard error; the exit code counts them.
struct Pruefer {
  int fehler = 0;
  void operator()(bool ok, const std::string& was) {
    if (!ok) {
      ++fehler;
      std::fprintf(stderr, "FEHLER %s\n", was.c_str());
    }
  }
};

// Polls on the main loop until the condition holds (or 20 s pass), then runs weiter.
void dann(std::function<bool()> bedingung, std::function<void(bool)> weiter) {
  struct Warten {
    std::function<bool()> b;
    std::function<void(bool)> w;
    int rest = 400;
  };
  auto* w = new Warten{std::move(bedingung), std::move(weiter)};
  g_timeout_add(
      50,
      +[](gpointer d) -> gboolean {
        auto* w = static_cast<Warten*>(d);
        bool ok = w->b();
        if (!ok && --w->rest > 0) return G_SOURCE_CONTINUE;
        w->w(ok);
        delete w;
        return G_SOURCE_REMOVE;
      },
      w);
}

// Brotli bodies made with the brotli tool, as the build makes them.
std::vector<std::uint8_t> brotli(const std::filesystem::path& datei) {
  std::vector<std::uint8_t> aus;
  auto befehl = "brotli -c -q 11 '" + datei.string() + "'";
  if (FILE* p = popen(befehl.c_str(), "r")) {
    std::uint8_t block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) > 0;)
      aus.insert(aus.end(), block, block + n);
    pclose(p);
  }
  return aus;
}

class ShellLinux : public ::testing::Test {
 protected:
  std::map<std::string, std::string> umgebung() const {
    std::filesystem::create_directories(tmp / "laufzeit");
    std::filesystem::create_directories(tmp / "temp");
    return {{"HOME", (tmp / "heim").string()},
            {"XDG_RUNTIME_DIR", (tmp / "laufzeit").string()},
            {"XDG_DATA_HOME", (tmp / "daten").string()},
            {"XDG_CONFIG_HOME", (tmp / "konfig").string()},
            {"TMPDIR", (tmp / "temp").string()}};
  }

  // The case's page (index.html and app.js) embedded as the build embeds it; empty when the brotli tool
  // failed. The table lives as long as the case.
  std::span<const shell::Asset> seite(const std::string& html, const std::string& js) {
    testhilfe::datei_schreiben(tmp / "seite/index.html", html);
    testhilfe::datei_schreiben(tmp / "seite/app.js", js);
    html_ = brotli(tmp / "seite/index.html");
    js_ = brotli(tmp / "seite/app.js");
    if (html_.empty() || js_.empty()) return {};
    tabelle_[0] = {"/index.html", html_};
    tabelle_[1] = {"/app.js", js_};
    return tabelle_;
  }

  testhilfe::TempOrdner tmp;

 private:
  std::vector<std::uint8_t> html_, js_;
  shell::Asset tabelle_[2];
};

TEST_F(ShellLinux, FensterVerstecktGeschlossenUndBeendenAusEinemFaden) {
  auto ende = im_kind(tmp.pfad(), umgebung(), [](shell::Builder& b) {
    static Pruefer pruefe;
    static int schliessen = 0;
    static std::thread::id haupt = std::this_thread::get_id();
    b.fenster_ereignisse([](shell::Fenster& f, shell::FensterEreignis& e) {
      if (e.art != shell::FensterEreignis::Art::schliessen_angefragt) return;
      ++schliessen;
      f.verstecken();
      e.verhindern();
    });
    b.setup([](shell::App& app) -> tl::expected<void, std::string> {
      pruefe(std::this_thread::get_id() == haupt, "setup auf dem Hauptfaden");
      auto* f = app.fenster("main");
      pruefe(f != nullptr && app.fenster("zweites") == nullptr, "Fenster main");
      if (!f) return tl::unexpected(std::string("kein Fenster"));
      pruefe(!f->sichtbar(), "versteckt angelegt");
      GtkWindow* w = GTK_WINDOW(gtk_window_list_toplevels()->data);
      int breite = 0, hoehe = 0;
      gtk_window_get_default_size(w, &breite, &hoehe);
      pruefe(breite == 460 && hoehe == 640, "Größe 460x640");
      pruefe(std::string(gtk_window_get_title(w)) == "Nimbo Drive – Prüfung", "Titel");
      f->zeigen();
      f->entminimieren();
      f->fokussieren();
      dann([f] { return f->sichtbar(); },
           [f, w, &app](bool ok) {
             pruefe(ok, "sichtbar nach zeigen");
             // A close request (as from the title bar) reaches the handler, which keeps the window.
             gtk_window_close(w);
             dann(
                 [f] { return !f->sichtbar(); },
                 [&app](bool ok) {
                   pruefe(ok && schliessen == 1, "schliessen versteckt");
                   pruefe(gtk_window_list_toplevels() != nullptr, "Fenster besteht weiter");
                   std::thread([&app] { app.beenden(pruefe.fehler == 0 ? 7 : 10 + pruefe.fehler); }).detach();
                 });
           });
      return {};
    });
  });
  EXPECT_EQ(ende.code, 7) << ende.fehlerausgabe;
}

TEST_F(ShellLinux, TrayOrdnerUndEreignisseAusEinemFaden) {
  auto u = umgebung();
  auto ende = im_kind(tmp.pfad(), u, [&u](shell::Builder& b) {
    b.setup([&u](shell::App& app) -> tl::expected<void, std::string> {
      // Everything below from another thread: the shell carries it out on the main thread.
      std::thread([&app, u] {
        Pruefer pruefe;
        shell::TrayVorlage v;
        v.id = "nimbodrive";
        v.bild = {std::vector<std::uint8_t>(32 * 32 * 4, 200), 32, 32};
        v.tooltip = "Nimbo Drive – getrennt";
        v.menu = {
            {"status", "Getrennt", false, false}, {"", "", true, true}, {"beenden", "Beenden", true, false}};
        auto t = app.tray_anlegen(v);
        pruefe(bool(t), "tray_anlegen");
        pruefe(!app.tray_anlegen(v), "die gleiche id ein zweites Mal");
        pruefe(app.tray("nimbodrive").has_value() && !app.tray("anders"), "tray nach id");
        if (t) {
          auto status = (*t)->eintrag("status");
          pruefe(status != nullptr && (*t)->eintrag("fehlt") == nullptr, "Eintrag nach id");
          if (status) {
            status->text_setzen("Verbunden – Laufwerk Q:");
            status->aktiv_setzen(false);
          }
          (*t)->bild_setzen({std::vector<std::uint8_t>(32 * 32 * 4, 90), 32, 32});
          (*t)->bild_setzen({std::vector<std::uint8_t>(5, 0), 32, 32});  // wrong size: ignored
          (*t)->tooltip_setzen("Nimbo Drive – Verbunden");
        }
        app.senden("zustand", {{"phase", "verbunden"}});
        // The tray's picture lies as a PNG in a folder of this run in the runtime folder.
        bool png = false;
        testhilfe::warte_bis(
            [&] {
              std::error_code f;
              for (auto& o : std::filesystem::directory_iterator(u.at("XDG_RUNTIME_DIR"), f))
                for (auto& d : std::filesystem::directory_iterator(o.path(), f))
                  if (d.path().extension() == ".png") png = true;
              return png;
            },
            20s);
        pruefe(png, "Bild als PNG");

        auto daten = app.ordner(shell::Ordner::lokale_daten);
        auto konfig = app.ordner(shell::Ordner::konfiguration);
        auto log = app.ordner(shell::Ordner::log);
        pruefe(daten && *daten == std::filesystem::path(u.at("XDG_DATA_HOME")) / "de.nbm.drive",
               "lokale Daten");
        pruefe(konfig && *konfig == std::filesystem::path(u.at("XDG_CONFIG_HOME")) / "de.nbm.drive",
               "Konfiguration");
        pruefe(log && *log == std::filesystem::path(u.at("XDG_DATA_HOME")) / "de.nbm.drive/logs", "Log");
        // Relative XDG paths do not count; the defaults below the home folder apply.
        setenv("XDG_DATA_HOME", "relativ", 1);
        unsetenv("XDG_CONFIG_HOME");
        daten = app.ordner(shell::Ordner::lokale_daten);
        konfig = app.ordner(shell::Ordner::konfiguration);
        pruefe(daten && *daten == std::filesystem::path(u.at("HOME")) / ".local/share/de.nbm.drive",
               "lokale Daten ohne XDG");
        pruefe(konfig && *konfig == std::filesystem::path(u.at("HOME")) / ".config/de.nbm.drive",
               "Konfiguration ohne XDG");
        app.beenden(pruefe.fehler == 0 ? 0 : 10 + pruefe.fehler);
      }).detach();
      return {};
    });
  });
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
  // Exit removes the tray's folder; the temporary folder never had one.
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "laufzeit"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "temp"));
}

// The menu item with this label in the menu that also holds `nachbar` (GTK keeps each menu in a popup
// window of its own); null when there is none.
GtkMenuItem* menueintrag(const std::string& nachbar, const std::string& label) {
  GtkMenuItem* gefunden = nullptr;
  GList* fenster = gtk_window_list_toplevels();
  for (GList* f = fenster; f && !gefunden; f = f->next) {
    GtkWidget* kind = gtk_bin_get_child(GTK_BIN(f->data));
    if (!kind || !GTK_IS_MENU(kind)) continue;
    GList* eintraege = gtk_container_get_children(GTK_CONTAINER(kind));
    bool richtig = false;
    GtkMenuItem* kandidat = nullptr;
    for (GList* e = eintraege; e; e = e->next) {
      if (!GTK_IS_MENU_ITEM(e->data) || GTK_IS_SEPARATOR_MENU_ITEM(e->data)) continue;
      const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(e->data));
      std::string text = l ? l : "";
      if (text == nachbar) richtig = true;
      if (text == label) kandidat = GTK_MENU_ITEM(e->data);
    }
    g_list_free(eintraege);
    if (richtig) gefunden = kandidat;
  }
  g_list_free(fenster);
  return gefunden;
}

TEST_F(ShellLinux, MenuUndKlickErreichenDasTraySymbolDasSieAusloeste) {
  auto ende = im_kind(tmp.pfad(), umgebung(), [](shell::Builder& b) {
    b.setup([](shell::App& app) -> tl::expected<void, std::string> {
      static std::vector<std::string> gesehen;
      // Two icons whose menus have the same entry ids: each choice and click belongs to its own icon.
      for (const char* id : {"a", "b"}) {
        shell::TrayVorlage v;
        v.id = id;
        v.menu = {{"beenden", std::string(id) + ": Beenden", true, false}};
        v.bei_menu = [id = std::string(id)](shell::App&, const std::string& e) {
          gesehen.push_back(id + " " + e);
        };
        v.bei_klick = [id = std::string(id)](shell::App&, const shell::TrayEreignis&) {
          gesehen.push_back(id + " klick");
        };
        if (!app.tray_anlegen(v)) return tl::unexpected(std::string("tray_anlegen"));
      }
      auto* a = menueintrag("a: Beenden", "a: Beenden");
      auto* klick_b = menueintrag("b: Beenden", "");
      auto* klick_a = menueintrag("a: Beenden", "");
      if (!a || !klick_a || !klick_b) return tl::unexpected(std::string("Menüeinträge nicht gefunden"));
      gtk_menu_item_activate(a);
      gtk_menu_item_activate(klick_b);
      gtk_menu_item_activate(klick_a);
      const std::vector<std::string> erwartet = {"a beenden", "b klick", "a klick"};
      if (gesehen != erwartet) {
        for (const auto& g : gesehen) std::fprintf(stderr, "gesehen: %s\n", g.c_str());
        app.beenden(3);
      } else {
        app.beenden(0);
      }
      return {};
    });
  });
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
}

TEST_F(ShellLinux, SeiteErreichtDasProgrammNurUeberDieZweiFunktionen) {
  // The page checks the script interface from its side and reports through the calls it is allowed.
  const auto tabelle = seite(
      "<!DOCTYPE html><html><head><style nonce=\"__NIMBO_STIL_NONCE__\">p{}</style></head>"
      "<body><p>x</p><script src=\"app.js\"></script></body></html>",
      R"JS('use strict';
(async function () {
  const n = window.__NIMBO__;
  const abgelehnt = [];
  for (const name of ['fenster:zeigen', 'fenster:verstecken', 'updater:pruefen', 'log:schreiben', 'unbekannt']) {
    try { await n.aufruf(name, {}); abgelehnt.push('durch: ' + name); } catch (e) { abgelehnt.push(String(e)); }
  }
  const ende = await n.ereignis('ping', function (e) { n.aufruf('echo', { name: e.name, payload: e.payload }); });
  await n.aufruf('bereit', { schluessel: Object.keys(n).join(','), typen: typeof n.aufruf + ',' + typeof n.ereignis,
    abgelehnt: abgelehnt, ende: typeof ende, version: await n.aufruf('app:version') });
})();
)JS");
  ASSERT_FALSE(tabelle.empty());

  auto ende = im_kind(
      tmp.pfad(), umgebung(),
      [](shell::Builder& b) {
        b.befehle({"bereit", "echo"}, [](shell::App& app, const std::string& name, const shell::Json& a,
                                         shell::Antwort antwort) {
          static Pruefer pruefe;
          if (name == "bereit") {
            pruefe(a.value("schluessel", "") == "aufruf,ereignis", "genau zwei Funktionen: " + a.dump());
            pruefe(a.value("typen", "") == "function,function", "Funktionen");
            pruefe(a["abgelehnt"] ==
                       shell::Json{"Nicht erlaubt: fenster:zeigen", "Nicht erlaubt: fenster:verstecken",
                                   "Nicht erlaubt: updater:pruefen", "Nicht erlaubt: log:schreiben",
                                   "Unbekannter Aufruf: unbekannt"},
                   "abgelehnt: " + a["abgelehnt"].dump());
            pruefe(a.value("ende", "") == "function", "Abo gibt eine Funktion zum Beenden");
            pruefe(a.value("version", "") == "2.5.0", "freigegebener Aufruf");
            pruefe(!app.fenster("main")->sichtbar(), "fenster:zeigen hat nichts getan");
            antwort.erfuellen(nullptr);
            std::thread([&app] { app.senden("ping", {{"n", 5}, {"text", "ä\u2028</script>"}}); }).detach();
            return true;
          }
          pruefe(a == shell::Json{{"name", "ping"}, {"payload", {{"n", 5}, {"text", "ä\u2028</script>"}}}},
                 "echo: " + a.dump());
          antwort.erfuellen(nullptr);
          app.beenden(pruefe.fehler == 0 ? 0 : 10 + pruefe.fehler);
          return true;
        });
        // The page loads with the window's first show and stays when it is hidden again.
        b.setup([](shell::App& app) -> tl::expected<void, std::string> {
          app.fenster("main")->zeigen();
          app.fenster("main")->verstecken();
          return {};
        });
      },
      [tabelle](shell::Kontext& k) {
        k.assets.tabelle = tabelle;
        k.erlaubt = {"app:version", "ereignis:abonnieren"};
      });
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
}

// The web processes below this process (WebKitGTK starts them as its children).
int web_prozesse() {
  std::map<pid_t, pid_t> eltern;
  std::error_code fehler;
  for (std::filesystem::directory_iterator it("/proc", fehler), schluss; !fehler && it != schluss;
       it.increment(fehler)) {
    const auto& e = *it;
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto text = testhilfe::lesen_was_geht(e.path() / "stat");
    auto ende = text.rfind(')');
    if (ende == std::string::npos) continue;
    std::istringstream rest(text.substr(ende + 2));
    char zustand;
    pid_t vater;
    if (rest >> zustand >> vater) eltern[std::stoi(name)] = vater;
  }
  int n = 0;
  for (const auto& [pid, _] : eltern) {
    bool unser = false;
    for (pid_t p = pid; p > 1 && eltern.count(p); p = eltern[p])
      if (eltern[p] == getpid()) unser = true;
    std::error_code f;
    auto bild = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", f).filename().string();
    if (unser && bild.starts_with("WebKit")) ++n;
  }
  return n;
}

// The context of a page that subscribes to events: the page's files and that one grant.
std::function<void(shell::Kontext&)> abonnierende_seite(std::span<const shell::Asset> tabelle) {
  return [tabelle](shell::Kontext& k) {
    k.assets.tabelle = tabelle;
    k.erlaubt = {"ereignis:abonnieren"};
  };
}

// The window shown at the start; a case still running after `sekunden` gives up through `aufgeben`.
shell::SetupHook zeigen_mit_frist(guint sekunden, void (*aufgeben)(shell::App&)) {
  return [sekunden, aufgeben](shell::App& app) -> tl::expected<void, std::string> {
    app.fenster("main")->zeigen();
    struct Frist {
      shell::App* app;
      void (*aufgeben)(shell::App&);
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, sekunden,
        +[](gpointer d) -> gboolean {
          auto* f = static_cast<Frist*>(d);
          f->aufgeben(*f->app);
          return G_SOURCE_REMOVE;
        },
        new Frist{&app, aufgeben}, +[](gpointer d) { delete static_cast<Frist*>(d); });
    return {};
  };
}

TEST_F(ShellLinux, OhneZeigenKeinBrowserUndVorherGesendeteEreignisseErreichenDieSeiteDanach) {
  // The page lists every event it receives and reports the list after each one.
  const auto tabelle = seite("<!DOCTYPE html><html><body><script src=\"app.js\"></script></body></html>",
                             R"JS('use strict';
(async function () {
  const n = window.__NIMBO__;
  const gesehen = [];
  function merken(e) { gesehen.push([e.name, e.payload]); n.aufruf('gesehen', { liste: gesehen }); }
  await n.ereignis('zustand', merken);
  await n.ereignis('frage', merken);
})();
)JS");
  ASSERT_FALSE(tabelle.empty());

  auto ende = im_kind(
      tmp.pfad(), umgebung(),
      [](shell::Builder& b) {
        static Pruefer pruefe;
        static shell::Json zuletzt;
        b.befehle({"gesehen"},
                  [](shell::App&, const std::string&, const shell::Json& a, shell::Antwort antwort) {
                    zuletzt = a["liste"];
                    antwort.erfuellen(nullptr);
                    return true;
                  });
        b.setup([](shell::App& app) -> tl::expected<void, std::string> {
          // Sent from another thread while the window was never shown, as the drive thread and the
          // tray's quit question do: the latest state and every question in order must arrive.
          std::thread([&app] {
            app.senden("zustand", {{"phase", "verbinde"}});
            app.senden("frage", "beenden");
            app.senden("zustand", {{"phase", "verbunden"}});
            app.senden("frage", "abmelden");
            // Never shown: no web process comes into being, however long one looks.
            bool browser = testhilfe::warte_bis([] { return web_prozesse() > 0; }, 3s);
            pruefe(!browser, "kein Web-Prozess vor dem ersten Zeigen");
            app.fenster("main")->zeigen();
            const auto erwartet = shell::Json::array(
                {shell::Json::array({"zustand", {{"phase", "verbunden"}}}),
                 shell::Json::array({"frage", "beenden"}), shell::Json::array({"frage", "abmelden"})});
            std::atomic<bool> angekommen = false;
            dann([&angekommen, erwartet] { return zuletzt == erwartet; },
                 [&angekommen](bool ok) {
                   pruefe(ok, "gehaltene Ereignisse: " + zuletzt.dump());
                   angekommen = true;
                 });
            testhilfe::warte_bis([&] { return angekommen.load(); }, 30s);
            pruefe(web_prozesse() > 0, "Web-Prozess nach dem Zeigen");
            // Hidden again, the page and its processes stay.
            app.fenster("main")->verstecken();
            testhilfe::warte_bis([&app] { return !app.fenster("main")->sichtbar(); }, 20s);
            pruefe(web_prozesse() > 0, "Web-Prozess bleibt nach dem Verstecken");
            app.beenden(pruefe.fehler == 0 ? 0 : 10 + pruefe.fehler);
          }).detach();
          return {};
        });
      },
      abonnierende_seite(tabelle));
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
}

// The window's web view (main thread only); null before its first show.
WebKitWebView* ansicht() {
  WebKitWebView* gefunden = nullptr;
  GList* fenster = gtk_window_list_toplevels();
  for (GList* f = fenster; f && !gefunden; f = f->next) {
    GtkWidget* kind = gtk_bin_get_child(GTK_BIN(f->data));
    if (kind && WEBKIT_IS_WEB_VIEW(kind)) gefunden = WEBKIT_WEB_VIEW(kind);
  }
  g_list_free(fenster);
  return gefunden;
}

// Kills the web process that paints the page (it has Skia's threads) with SIGKILL, as a crash ends it,
// once it paints; then runs weiter. A web process that has not yet reported to WebKit is left alone: its
// end would take the whole program down, inside WebKit.
void seitenprozess_toeten(std::function<void(bool)> weiter) {
  const auto malend = [] {
    std::vector<pid_t> gefunden;
    std::error_code f;
    for (std::filesystem::directory_iterator it("/proc", f), schluss; !f && it != schluss; it.increment(f)) {
      const auto name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto stat = testhilfe::lesen_was_geht(it->path() / "stat");
      const auto zu = stat.rfind(") ");
      if (zu == std::string::npos) continue;
      std::istringstream rest(stat.substr(zu + 2));
      char zustand = 0;
      pid_t vater = 0;
      if (!(rest >> zustand >> vater) || zustand == 'Z' || vater != getpid()) continue;
      std::error_code g;
      if (std::filesystem::read_symlink(it->path() / "exe", g).filename() != "WebKitWebProcess") continue;
      for (std::filesystem::directory_iterator t(it->path() / "task", g), ende; !g && t != ende;
           t.increment(g))
        if (testhilfe::lesen_was_geht(t->path() / "comm").starts_with("Skia")) {
          gefunden.push_back(std::stoi(name));
          break;
        }
    }
    return gefunden;
  };
  dann([malend] { return !malend().empty(); },
       [malend, weiter](bool ok) {
         if (ok)
           for (auto p : malend()) ok = kill(p, SIGKILL) == 0 && ok;
         weiter(ok);
       });
}

// The page subscribes to "frage", says so through "bereit" and reports each question it receives.
constexpr const char* fragende_seite = R"JS('use strict';
(async function () {
  const n = window.__NIMBO__;
  await n.ereignis('frage', function (e) { n.aufruf('frage', { payload: e.payload }); });
  await n.aufruf('bereit', {});
})();
)JS";

TEST_F(ShellLinux, EineFrageNachDemEndeDesWebProzessesErreichtDieNeueSeite) {
  const auto tabelle =
      seite("<!DOCTYPE html><html><body><script src=\"app.js\"></script></body></html>", fragende_seite);
  ASSERT_FALSE(tabelle.empty());
  auto ende = im_kind(
      tmp.pfad(), umgebung(),
      [](shell::Builder& b) {
        static Pruefer pruefe;
        static int bereit = 0;
        b.befehle({"bereit", "frage"}, [](shell::App& app, const std::string& name, const shell::Json& a,
                                          shell::Antwort antwort) {
          antwort.erfuellen(nullptr);
          if (name == "frage") {
            pruefe(bereit == 2 && a["payload"] == "beenden", "Frage auf der neuen Seite: " + a.dump());
            app.beenden(pruefe.fehler == 0 ? 0 : 10 + pruefe.fehler);
          } else if (++bereit == 1) {
            // Sent as the process's end is reported, after the shell has asked for the page anew and
            // before WebKit has started loading it: the tray's question in the worst moment.
            g_signal_connect(ansicht(), "web-process-terminated",
                             G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer a) {
                               static_cast<shell::App*>(a)->senden("frage", "beenden");
                             }),
                             &app);
            seitenprozess_toeten([&app](bool ok) {
              pruefe(ok, "Web-Prozess getötet");
              if (!ok) app.beenden(10 + pruefe.fehler);
            });
          }
          return true;
        });
        b.setup(zeigen_mit_frist(40, [](shell::App& app) {
          std::fprintf(stderr, "FEHLER keine Frage nach %d Seiten\n", bereit);
          app.beenden(2);
        }));
      },
      abonnierende_seite(tabelle));
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
}

// Every end of the web process: '+' when the shell loads the page again, '-' when it has stopped; 'b'
// each time a page is ready. After each stop the window is opened again, as from the tray.
TEST_F(ShellLinux, NachDemAufhoerenLaedtDasNaechsteOeffnenDieSeiteMitFrischerZaehlung) {
  const auto tabelle =
      seite("<!DOCTYPE html><html><body><script src=\"app.js\"></script></body></html>", fragende_seite);
  ASSERT_FALSE(tabelle.empty());
  auto ende = im_kind(
      tmp.pfad(), umgebung(),
      [](shell::Builder& b) {
        static testhilfe::LogMitschnitt log;
        static std::string verlauf;
        static const std::string erwartet = "b+b+b+b-b+b+b+b-";
        static auto fertig = [](shell::App& app, int code) {
          std::fprintf(stderr, "Verlauf: %s\n", verlauf.c_str());
          for (const auto& z : log.zeilen()) std::fprintf(stderr, "Log: %s\n", z.c_str());
          app.beenden(code);
        };
        b.befehle({"bereit", "frage"},
                  [](shell::App& app, const std::string& name, const shell::Json&, shell::Antwort antwort) {
                    antwort.erfuellen(nullptr);
                    if (name != "bereit") return true;
                    if (verlauf.empty())
                      g_signal_connect(
                          ansicht(), "web-process-terminated",
                          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer a) {
                            // The shell's own handler has run: its last line says what it decided.
                            auto& app = *static_cast<shell::App*>(a);
                            const auto zeilen = log.zeilen();
                            const std::string z = zeilen.empty() ? "" : zeilen.back();
                            const bool neu = z.starts_with(
                                "warning nimbo_drive_lib: [start] Der Prozess der "
                                "Seite hat geendet (abgestürzt); die Seite wird neu "
                                "geladen");
                            const bool aus = z.starts_with(
                                "error nimbo_drive_lib: [start] Der Prozess der Seite hat geendet "
                                "(abgestürzt), zum 4. Mal binnen einer Minute; die Seite wird nicht mehr neu "
                                "geladen");
                            verlauf += neu ? "+" : aus ? "-" : "?";
                            if (verlauf == erwartet) return fertig(app, 0);
                            if (!erwartet.starts_with(verlauf)) return fertig(app, 3);
                            // Not inside WebKit's signal: as a later click in the tray would.
                            if (aus)
                              g_idle_add(
                                  +[](gpointer a) -> gboolean {
                                    static_cast<shell::App*>(a)->fenster("main")->zeigen();
                                    return G_SOURCE_REMOVE;
                                  },
                                  a);
                          }),
                          &app);
                    verlauf += "b";
                    if (!erwartet.starts_with(verlauf)) {
                      fertig(app, 3);
                      return true;
                    }
                    seitenprozess_toeten([&app](bool ok) {
                      if (!ok) fertig(app, 4);
                    });
                    return true;
                  });
        b.setup(zeigen_mit_frist(45, [](shell::App& app) { fertig(app, 2); }));
      },
      abonnierende_seite(tabelle));
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
}

TEST_F(ShellLinux, EinFehlerDesSetupsBeendetDasProgramm) {
  auto ende = im_kind(tmp.pfad(), umgebung(), [](shell::Builder& b) {
    b.setup([](shell::App&) -> tl::expected<void, std::string> {
      return tl::unexpected(std::string("Ordner fehlt"));
    });
  });
  EXPECT_EQ(ende.code, 1);
  EXPECT_NE(ende.fehlerausgabe.find("Nimbo Drive konnte nicht starten: Ordner fehlt\n"), std::string::npos)
      << ende.fehlerausgabe;
}

// The page paints with the CPU unless the user chose otherwise: the web process inherits the setting,
// which the shell makes before any thread or web view exists.
TEST_F(ShellLinux, DieSeiteMaltMitDerCpuAusserDerNutzerWillEsAnders) {
  constexpr const char* name = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  struct Fall {
    const char* name;
    std::optional<std::string> vorher;
    std::string danach;
  } faelle[] = {{"not set", std::nullopt, "1"}, {"set by the user", "0", "0"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    unsetenv(name);
    auto u = umgebung();
    if (f.vorher) u[name] = *f.vorher;
    auto ende = im_kind(tmp.pfad(), u, [](shell::Builder& b) {
      b.setup([](shell::App& app) -> tl::expected<void, std::string> {
        const char* wert = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
        std::fprintf(stderr, "Wert: %s\n", wert ? wert : "(keiner)");
        app.beenden(0);
        return {};
      });
    });
    EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
    EXPECT_NE(ende.fehlerausgabe.find("Wert: " + f.danach + "\n"), std::string::npos) << ende.fehlerausgabe;
  }
}

}  // namespace
