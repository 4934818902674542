// The Win32 backend of the shell under Wine: real windows, a real notification-area icon, real
// processes for the second start and the exit code.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/bruecke.h"
#include "shell/win_app_windows.h"
#include "shell/win_tray_windows.h"
#include "support/hilfen.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using namespace std::chrono_literals;
using testhilfe::pumpen_bis;

namespace {

// Each call returns a fresh identifier made of process id and a counter, so messenger window
// classes and single-instance checks keyed on it do not meet those of another test or another run.
std::string neue_kennung() {
  static int zaehler = 0;
  return "de.nbm.drive.test." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++zaehler);
}

// The default argument is evaluated on every call, so each call without an identifier gets a new
// one; the allowed list lacks fenster:zeigen and updater:pruefen, which is why the page test
// expects those refused.
Kontext test_kontext(std::string kennung = neue_kennung()) {
  Kontext k;
  k.identitaet.produktname = "Nimbo Drive";
  k.identitaet.kennung = std::move(kennung);
  FensterKonfig f;
  f.label = "main";
  f.seite = "index.html";
  f.titel = "Nimbo Drive – Prüfung";
  f.breite = 460;
  f.hoehe = 640;
  f.min_breite = 400;
  f.min_hoehe = 520;
  k.fenster.push_back(f);
  k.erlaubt = {"app:version", "fenster:sichtbar", "ereignis:abonnieren"};
  return k;
}

// Stand-in for the page host (the web view host is not built yet): records the scripts the shell runs
// in the page, with the thread they ran on.
class MitschreibendeWebansicht : public Webansicht {
 public:
  // Records each script with the id of the thread that ran it, under the mutex, because the shell
  // may call from any thread while the test reads.
  void skript_ausfuehren(const std::string& skript) override {
    std::lock_guard sperre(mutex);
    skripte.emplace_back(skript, GetCurrentThreadId());
  }
  // Returns a copy under the lock, so tests can look at the record while the shell keeps
  // appending.
  std::vector<std::pair<std::string, DWORD>> kopie() {
    std::lock_guard sperre(mutex);
    return skripte;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, DWORD>> skripte;
};

// The raw pointer is handed out before ownership moves into WinApp::bauen, so a test can read the
// recorded scripts later; on failure the error is recorded and nullptr comes back, which the
// caller's ASSERT_TRUE stops on.
std::unique_ptr<WinApp> app_bauen(Kontext k, Registrierung reg = {},
                                  MitschreibendeWebansicht** ansicht = nullptr) {
  auto a = std::make_unique<MitschreibendeWebansicht>();
  if (ansicht != nullptr) *ansicht = a.get();
  auto app = WinApp::bauen(std::move(k), std::move(reg), std::move(a));
  EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
  return app ? std::move(*app) : nullptr;
}

// Only windows of this backend may be passed: the cast to WinFenster is unchecked.
HWND hwnd_von(Fenster* f) { return static_cast<WinFenster*>(f)->hwnd(); }

// Turns a client size in 96-dpi units into the outer window size at the window's dpi: MulDiv
// scales first (400 at 144 dpi becomes 600), then AdjustWindowRectExForDpi adds the frame for the
// window's style, with no menu and no extended style.
SIZE aussen(int breite, int hoehe, HWND h) {
  UINT dpi = GetDpiForWindow(h);
  RECT r{0, 0, MulDiv(breite, dpi, 96), MulDiv(hoehe, dpi, 96)};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)), FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

// A child process of this test binary that runs one of its disabled tests (they exist only for that);
// the environment carries its role.
struct Kind {
  // Zero-initialised, so the destructor can tell that no process was started.
  PROCESS_INFORMATION pi{};
  // A child still running is killed with code 99 and both handles are closed, so no child outlives
  // the test.
  ~Kind() {
    if (pi.hProcess != nullptr) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  // Starts this same executable with gtest flags that run only the named disabled test; extra is
  // appended as it is, so the caller quotes arguments with spaces itself.
  bool starten(const std::string& test, const std::string& extra, const std::filesystem::path& ordner) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return programm(
        exe, L"--gtest_also_run_disabled_tests --gtest_filter=" + breit(test) + L" " + breit(extra), ordner);
  }
  bool programm(const std::wstring& exe, const std::wstring& argumente, const std::filesystem::path& ordner) {
    // The program path is quoted so a path with spaces stays one argument; CreateProcessW may
    // write into the command line, which is why it gets the buffer of a non-const string.
    std::wstring zeile = L"\"" + exe + L"\" " + argumente;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // No handles are inherited and the child starts in ordner; on success pi holds the handles the
    // destructor closes.
    return CreateProcessW(exe.c_str(), zeile.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          ordner.wstring().c_str(), &si, &pi);
  }
  // A wait with zero timeout only polls: true once the process has ended.
  bool beendet() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }
  // Meaningful only after beendet(): while the child runs, GetExitCodeProcess reports STILL_ACTIVE
  // instead of a code.
  DWORD code() const {
    DWORD c = 0;
    GetExitCodeProcess(pi.hProcess, &c);
    return c;
  }
};

// An unset variable comes back as an empty string, which callers treat as missing.
std::string umgebung(const char* name) {
  const char* wert = std::getenv(name);
  return wert != nullptr ? wert : "";
}

// A window of the class in the given process, or none.
[[maybe_unused]] HWND fenster_im_prozess(const std::wstring& klasse, DWORD prozess) {
  struct Suche {
    const std::wstring* klasse;
    DWORD prozess;
    HWND gefunden;
  } suche{&klasse, prozess, nullptr};
  // EnumWindows walks the top-level windows; the callback gets the search state through LPARAM and
  // returns FALSE at the first window whose process id and class name both match, which ends the
  // walk.
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Suche*>(l);
        wchar_t name[256] = {};
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        GetClassNameW(h, name, 256);
        if (pid == s->prozess && *s->klasse == name) {
          s->gefunden = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&suche));
  return suche.gefunden;
}

}  // namespace

// Checks the new main window: hidden, client area as configured scaled to the dpi, title,
// resizable frame, minimum track size from the configured minimum, and centred in the primary
// monitor's work area.
TEST(Fenster, EntstehtVerstecktMitDerGroesseDerKonfigurationZentriertUndMitMindestgroesse) {
  auto app = app_bauen(test_kontext());
  ASSERT_TRUE(app);
  Fenster* f = app->fenster("main");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(app->fenster("neben"), nullptr);
  HWND h = hwnd_von(f);
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(f->sichtbar());

  UINT dpi = GetDpiForWindow(h);
  RECT innen;
  GetClientRect(h, &innen);
  EXPECT_EQ(innen.right, MulDiv(460, dpi, 96));
  EXPECT_EQ(innen.bottom, MulDiv(640, dpi, 96));

  wchar_t titel[64];
  GetWindowTextW(h, titel, 64);
  EXPECT_EQ(schmal(titel), "Nimbo Drive – Prüfung");
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_THICKFRAME);

  MINMAXINFO mm{};
  // WM_GETMINMAXINFO is sent directly so the window procedure fills in the minimum it enforces.
  SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  SIZE min = aussen(400, 520, h);
  EXPECT_EQ(mm.ptMinTrackSize.x, min.cx);
  EXPECT_EQ(mm.ptMinTrackSize.y, min.cy);

  RECT r;
  GetWindowRect(h, &r);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  // Sums of both edges compare twice the centres, so no halving is needed; a tolerance of 2 is one
  // pixel of centre, enough for odd sizes.
  EXPECT_LE(std::abs((r.left + r.right) - (mi.rcWork.left + mi.rcWork.right)), 2);
  EXPECT_LE(std::abs((r.top + r.bottom) - (mi.rcWork.top + mi.rcWork.bottom)), 2);
}

TEST(Fenster, ZeigenEntminimierenFokussierenUndVerstecken) {
  auto app = app_bauen(test_kontext());
  ASSERT_TRUE(app);
  Fenster* f = app->fenster("main");
  HWND h = hwnd_von(f);

  f->zeigen();
  EXPECT_TRUE(pumpen_bis([&] { return IsWindowVisible(h) != FALSE; }));
  EXPECT_TRUE(f->sichtbar());

  // Minimised directly through Win32 first, so the calls from the other thread have something to
  // undo.
  ShowWindow(h, SW_MINIMIZE);
  ASSERT_TRUE(pumpen_bis([&] { return IsIconic(h) != FALSE; }));
  // From another thread, as the second start's hand-over and the tray do it.
  std::thread([f] {
    f->zeigen();
    f->entminimieren();
    f->fokussieren();
  }).join();
  // After the calls from the other thread the window must be restored and in front once the main
  // thread has pumped its messages.
  EXPECT_TRUE(pumpen_bis([&] { return !IsIconic(h) && GetForegroundWindow() == h; }));

  f->verstecken();
  EXPECT_TRUE(pumpen_bis([&] { return !IsWindowVisible(h); }));
  EXPECT_FALSE(f->sichtbar());
}

// The handler records its thread, hides the window and cancels; afterwards the window must still
// exist, be hidden, belong to the main thread and be the same Fenster object.
TEST(Fenster, SchliessenErreichtDenHandlerUndLaesstSichVerhindern) {
  std::vector<DWORD> faeden;
  Registrierung reg;
  reg.fenster = [&](Fenster& f, FensterEreignis& e) {
    // Other kinds of window event are ignored, so only close requests are counted.
    if (e.art != FensterEreignis::Art::schliessen_angefragt) return;
    faeden.push_back(GetCurrentThreadId());
    EXPECT_EQ(f.label(), "main");
    f.verstecken();
    e.verhindern();
  };
  auto app = app_bauen(test_kontext(), std::move(reg));
  ASSERT_TRUE(app);
  Fenster* f = app->fenster("main");
  HWND h = hwnd_von(f);
  f->zeigen();

  PostMessageW(h, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpen_bis([&] { return faeden.size() == 1; }));
  EXPECT_EQ(faeden[0], app->hauptthread());
  EXPECT_TRUE(IsWindow(h));
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_EQ(app->fenster("main"), f);
  // A close that is not cancelled ends the program: Beenden.KindEndet.
}

TEST(Tray, HilfsregelnFuerTooltipMenuTextUndEreignisse) {
  std::wstring lang(200, L'x');
  // Cutting at 127 units would split the pair, so the whole pair is dropped and 126 remain, while
  // a 200-unit text is cut to 127 and a short one is kept whole.
  std::wstring paar = std::wstring(126, L'a') + L"\U0001F600" + L"b";  // the pair sits at 126 and 127
  struct Fall {
    std::wstring ein;
    std::size_t laenge;
  } faelle[] = {{L"Nimbo Drive – getrennt", 22}, {std::wstring(127, L'y'), 127}, {lang, 127}, {paar, 126}};
  for (const auto& fall : faelle) EXPECT_EQ(tooltip_kuerzen(fall.ein).size(), fall.laenge);

  // A single '&' marks a keyboard mnemonic in Win32 menu text, so menu_text doubles it; other
  // characters pass unchanged.
  EXPECT_EQ(menu_text("Laufwerk & Ordner"), L"Laufwerk && Ordner");
  EXPECT_EQ(menu_text("Abmelden …"), L"Abmelden …");

  using A = TrayEreignis::Art;
  using T = TrayEreignis::Taste;
  // tray_ereignis maps a mouse message to kind, button and whether the button was released: the
  // down message gives false, mouse movement counts as bewegen with the left button, and
  // WM_CONTEXTMENU yields no event.
  struct E {
    UINT nachricht;
    A art;
    T taste;
    bool los;
  } ereignisse[] = {
      {WM_LBUTTONUP, A::klick, T::links, true},           {WM_LBUTTONDOWN, A::klick, T::links, false},
      {WM_RBUTTONUP, A::klick, T::rechts, true},          {WM_MBUTTONUP, A::klick, T::mitte, true},
      {WM_LBUTTONDBLCLK, A::doppelklick, T::links, true}, {WM_MOUSEMOVE, A::bewegen, T::links, true}};
  for (const auto& e : ereignisse) {
    auto t = tray_ereignis(e.nachricht);
    ASSERT_TRUE(t) << e.nachricht;
    EXPECT_EQ(t->art, e.art);
    EXPECT_EQ(t->taste, e.taste);
    EXPECT_EQ(t->losgelassen, e.los);
  }
  EXPECT_FALSE(tray_ereignis(WM_CONTEXTMENU));

  // Rejected pictures: empty, 15 bytes where a 2x2 picture needs 16, and a 300x1 picture whose
  // byte count is right, so it fails on its size alone.
  TrayBild ungueltig[] = {
      {{}, 0, 0}, {std::vector<std::uint8_t>(15), 2, 2}, {std::vector<std::uint8_t>(300 * 4), 300, 1}};
  for (const auto& b : ungueltig) EXPECT_FALSE(icon_aus_rgba(b));
  // A valid 32x16 RGBA picture must become an icon whose colour bitmap keeps 32x16 at 32 bits;
  // GetIconInfo hands over its own bitmaps, which the caller deletes.
  TrayBild gut{std::vector<std::uint8_t>(32 * 16 * 4, 0x80), 32, 16};
  auto icon = icon_aus_rgba(gut);
  ASSERT_TRUE(icon) << icon.error();
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon->get(), &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, 16);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST(Tray, SymbolMitMenuDessenTexteSichAusAnderenFaedenAendernUndEreignisseImHauptthread) {
  std::vector<std::pair<std::string, DWORD>> menu_wahl;
  std::vector<TrayEreignis> klicks;
  TrayVorlage v;
  v.id = "nimbodrive";
  v.bild = {std::vector<std::uint8_t>(32 * 32 * 4, 0xC0), 32, 32};
  v.tooltip = "Nimbo Drive – getrennt";
  // The checks below show the entry fields: the third enables an entry, the fourth makes a
  // separator; "status" starts greyed.
  v.menu = {{"status", "Getrennt", false, false},
            {"", "", true, true},
            {"zeigen", "Fenster anzeigen", true, false},
            {"beenden", "Beenden", true, false}};
  v.bei_menu = [&](App&, const std::string& id) { menu_wahl.emplace_back(id, GetCurrentThreadId()); };
  v.bei_klick = [&](App&, const TrayEreignis& e) { klicks.push_back(e); };
  auto app = app_bauen(test_kontext());
  ASSERT_TRUE(app);

  auto tray = app->tray_anlegen(v);
  ASSERT_TRUE(tray) << tray.error();
  // A second icon with an id already in use is refused.
  EXPECT_FALSE(app->tray_anlegen(v)) << "the same id twice";
  EXPECT_FALSE(app->tray("anders"));
  ASSERT_TRUE(app->tray("nimbodrive"));
  // The cast to WinTray gives the backend details the test drives: the menu handle, uid, protocol
  // version and command numbers.
  auto* wt = static_cast<WinTray*>(tray->get());
  HMENU menu = wt->menu();
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_EQ((*tray)->eintrag("fehlt"), nullptr);
  auto status = (*tray)->eintrag("status");
  ASSERT_NE(status, nullptr);

  auto text = [&](UINT pos) {
    wchar_t puffer[128] = {};
    GetMenuStringW(menu, pos, puffer, 128, MF_BYPOSITION);
    return schmal(puffer);
  };
  EXPECT_EQ(text(2), "Fenster anzeigen");

  // Changes from another thread: a text with '&', enabling the status line, a 300-character
  // tooltip, a valid picture and a broken one; they take effect on the main thread, so the test
  // pumps until the menu shows them.
  std::thread anderer([&] {
    status->text_setzen("Verbunden – Laufwerk Q: & mehr");
    status->aktiv_setzen(true);
    (*tray)->tooltip_setzen(std::string(300, 'z'));
    (*tray)->bild_setzen({std::vector<std::uint8_t>(16 * 16 * 4, 0x10), 16, 16});
    (*tray)->bild_setzen({{1, 2, 3}, 16, 16});  // broken picture: ignored
  });
  anderer.join();
  EXPECT_TRUE(pumpen_bis([&] {
    return text(0) == "Verbunden – Laufwerk Q: && mehr" &&
           !(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  }));
  // The text change replaced the entry in place: still four entries.
  EXPECT_EQ(GetMenuItemCount(menu), 4);

  // What the notification area and the popup menu send to the messenger window.
  HWND bote = app->bote();
  // Simulates the notification callback in either layout: version 4 packs the mouse message in the
  // low word of lParam and the uid in the high word, the older layout puts the uid in wParam and
  // the message in lParam.
  auto klick = [&](UINT nachricht) {
    if (wt->version4()) {
      SendMessageW(bote, nachricht_tray, 0, MAKELPARAM(nachricht, wt->uid()));
    } else {
      SendMessageW(bote, nachricht_tray, wt->uid(), nachricht);
    }
  };
  // Press and release each reach bei_klick, so a handler can tell them apart by losgelassen.
  klick(WM_LBUTTONDOWN);
  klick(WM_LBUTTONUP);
  ASSERT_EQ(klicks.size(), 2u);
  EXPECT_FALSE(klicks[0].losgelassen);
  EXPECT_TRUE(klicks[1].losgelassen);
  EXPECT_EQ(klicks[1].taste, TrayEreignis::Taste::links);

  // befehlsnummer turns a menu position into its command id; only position 2 reaches bei_menu, the
  // separator and the missing position 17 are dropped, and the handler runs on the main thread.
  SendMessageW(bote, WM_COMMAND, wt->befehlsnummer(2), 0);
  SendMessageW(bote, WM_COMMAND, wt->befehlsnummer(1), 0);   // the separator
  SendMessageW(bote, WM_COMMAND, wt->befehlsnummer(17), 0);  // no such entry
  ASSERT_EQ(menu_wahl.size(), 1u);
  EXPECT_EQ(menu_wahl[0].first, "zeigen");
  EXPECT_EQ(menu_wahl[0].second, app->hauptthread());

  // A right click opens the popup menu; choosing its entry by keyboard reaches the menu handler.
  std::atomic<bool> gewaehlt{false};
  // The keys come from a helper thread so they can arrive while the main thread is busy opening
  // the menu below.
  std::thread tastatur([&] {
    HWND popup = nullptr;
    testhilfe::warte_bis(
        [&] { return (popup = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(popup); });
    if (popup == nullptr) return;
    // The first key selects the status line (enabled by now), the second skips the separator to "zeigen".
    for (int i = 0; i < 2; ++i) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    gewaehlt = true;
    // Should the keys not arrive, the modal menu must still end, or the test would hang.
    if (!testhilfe::warte_bis([&] { return !IsWindowVisible(popup); }, 10s)) {
      gewaehlt = false;
      PostMessageW(app->bote(), WM_CANCELMODE, 0, 0);
    }
  });
  // The message that opens the menu depends on the layout in use, as in klick.
  klick(wt->version4() ? WM_CONTEXTMENU : WM_RBUTTONUP);
  tastatur.join();
  EXPECT_TRUE(gewaehlt);
  // The choice made by keyboard must reach bei_menu as "zeigen"; the test allows 10 s for it.
  EXPECT_TRUE(pumpen_bis([&] { return menu_wahl.size() == 2; }, 10s));
  if (menu_wahl.size() == 2) {
    EXPECT_EQ(menu_wahl[1].first, "zeigen");
  }

  // From another thread the call waits for the main thread to make the icon.
  std::optional<tl::expected<std::shared_ptr<Tray>, std::string>> zweites;
  std::atomic<bool> fertig{false};
  // tray_anlegen from another thread waits for the main thread, so the main thread pumps below
  // until it is done; joining first would leave both threads waiting.
  std::thread anlegen([&] {
    TrayVorlage w = v;
    w.id = "zweites";
    zweites = app->tray_anlegen(w);
    fertig = true;
  });
  EXPECT_TRUE(pumpen_bis([&] { return fertig.load(); }));
  anlegen.join();
  ASSERT_TRUE(zweites && *zweites) << (zweites && !*zweites ? zweites->error() : "");
  EXPECT_TRUE(app->tray("zweites"));
  // Each icon gets its own uid, so callbacks of the two icons cannot be mixed up.
  EXPECT_NE(static_cast<WinTray*>(zweites->value().get())->uid(), wt->uid());
}

// The event sent before the subscription must come after the subscription's answer and on the main
// thread; each later message must add one answer script with its id, and only the registered
// command may reach reg.befehle.
TEST(Seite, EreignisseAusAnderenFaedenUndAufrufeLaufenImHauptthreadDurchDieGemeinsameBruecke) {
  std::vector<std::string> befehle;
  Registrierung reg;
  reg.befehl_namen = {"status"};
  reg.befehle = [&](App&, const std::string& name, const Json& argumente, Antwort antwort) {
    befehle.push_back(name);
    antwort.erfuellen(argumente);
    return true;
  };
  MitschreibendeWebansicht* ansicht = nullptr;
  auto app = app_bauen(test_kontext(), std::move(reg), &ansicht);
  ASSERT_TRUE(app);

  // Events wait for the page's subscription; the event follows the subscription's answer.
  std::thread([&] { app->senden("zustand", Json{{"phase", "verbunden"}, {"text", "Grüße"}}); }).join();
  app->seite_nachricht(R"({"id":0,"name":"ereignis:abonnieren","argumente":{"name":"zustand"}})");
  ASSERT_TRUE(pumpen_bis([&] { return ansicht->kopie().size() == 2; }));
  EXPECT_EQ(ansicht->kopie()[0].first, antwort_skript(0, true, nullptr));
  auto s = ansicht->kopie()[1];
  EXPECT_EQ(s.first, ereignis_skript("zustand", Json{{"phase", "verbunden"}, {"text", "Grüße"}}));
  EXPECT_EQ(s.second, app->hauptthread());

  struct Fall {
    const char* nachricht;
    const char* im_skript;
  } faelle[] = {
      {R"({"id":1,"name":"status","argumente":{"a":1}})", "antwort(1,true,{\"a\":1})"},
      {R"({"id":2,"name":"fenster:zeigen","argumente":{}})",
       "antwort(2,false,\"Nicht erlaubt: fenster:zeigen\")"},
      {R"({"id":3,"name":"updater:pruefen"})", "antwort(3,false,\"Nicht erlaubt: updater:pruefen\")"},
      {R"({"id":4,"name":"anderes"})", "antwort(4,false,\"Unbekannter Aufruf: anderes\")"},
      {R"({"id":5,"name":"fenster:sichtbar"})", "antwort(5,true,false)"},
  };
  for (const auto& fall : faelle) {
    auto vorher = ansicht->kopie().size();
    app->seite_nachricht(fall.nachricht);
    ASSERT_TRUE(pumpen_bis([&] { return ansicht->kopie().size() == vorher + 1; })) << fall.nachricht;
    EXPECT_NE(ansicht->kopie().back().first.find(fall.im_skript), std::string::npos)
        << ansicht->kopie().back().first;
  }
  EXPECT_EQ(befehle, std::vector<std::string>{"status"});
  EXPECT_FALSE(app->fenster("main")->sichtbar());
}

TEST(Ordner, LiegenImProfilDesBenutzers) {
  auto app = app_bauen(test_kontext("de.nbm.drive"));
  ASSERT_TRUE(app);
  // USERPROFILE is read through getenv here; an empty value fails the next assertion before any
  // folder is compared.
  std::filesystem::path profil = breit(umgebung("USERPROFILE"));
  ASSERT_FALSE(profil.empty());
  auto gleich = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  struct Fall {
    Ordner art;
    std::filesystem::path erwartet;
  } faelle[] = {{Ordner::lokale_daten, profil / L"AppData" / L"Local" / L"de.nbm.drive"},
                {Ordner::konfiguration, profil / L"AppData" / L"Roaming" / L"de.nbm.drive"},
                {Ordner::log, profil / L"AppData" / L"Local" / L"de.nbm.drive" / L"logs"}};
  for (const auto& fall : faelle) {
    auto o = app->ordner(fall.art);
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(gleich(*o, fall.erwartet)) << o->string() << " statt " << fall.erwartet.string();
  }
}

// uebergabe_text packs arguments and folder into one text that uebergabe_lesen must read back
// unchanged; rejected are non-JSON, arguments that are not an array of strings, a missing folder,
// a root array, empty input and a folder of 2 << 20 = 2,097,152 characters.
TEST(Einzelinstanz, UebergabeTextWirdGeprueftGelesen) {
  auto text = uebergabe_text({"C:\\p\\Nimbo-Drive.exe", "--minimized", "ü"}, "C:\\Ordner ß");
  auto gelesen = uebergabe_lesen(text.data(), text.size());
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->first, (std::vector<std::string>{"C:\\p\\Nimbo-Drive.exe", "--minimized", "ü"}));
  EXPECT_EQ(gelesen->second, "C:\\Ordner ß");

  std::string gross = R"({"argumente":[],"ordner":")" + std::string(2 << 20, 'a') + "\"}";
  for (std::string kaputt :
       {std::string("kein json"), std::string(R"({"argumente":"x","ordner":""})"),
        std::string(R"({"argumente":[1],"ordner":""})"), std::string(R"({"argumente":[]})"),
        std::string(R"([])"), std::string(""), gross}) {
    EXPECT_FALSE(uebergabe_lesen(kaputt.data(), kaputt.size())) << kaputt.substr(0, 40);
  }
}

// Runs in a child process only: the real builder as a second start must hand over and end with 0.
TEST(Einzelinstanz, DISABLED_KindZweiterStart) {
  // The identifier comes from the parent, so this child starts as second instance of the app the
  // parent already runs.
  auto kennung = umgebung("NIMBO_TEST_ZWEITSTART");
  ASSERT_FALSE(kennung.empty());
  Builder b;
  // laufen is expected to hand over to the first instance and end the process with 0; returning at
  // all is a failure, and code 3 makes the parent's check fail too.
  b.einzelinstanz([](App&, std::vector<std::string>, std::string) {});
  auto r = b.laufen(test_kontext(kennung));
  ADD_FAILURE() << "laufen kam zurück: " << (r ? "ohne Fehler" : r.error());
  std::exit(3);
}

TEST(Einzelinstanz, ZweiterStartUebergibtArgumenteUndOrdnerUndEndetMitNull) {
  auto kennung = neue_kennung();
  // This process claims the instance first and holds its mutex, so the child finds an instance and
  // hands over instead of starting.
  auto erste = einzelinstanz_pruefen(kennung, eigene_argumente(), eigener_ordner());
  ASSERT_TRUE(erste) << erste.error();
  ASSERT_TRUE(erste->mutex);

  std::vector<std::vector<std::string>> erhalten;
  std::vector<std::string> ordner;
  Registrierung reg;
  reg.zweiter_start = [&](App&, std::vector<std::string> argumente, std::string o) {
    // The callback must run on the thread that owns the messenger window, found by the class name
    // made from the identifier.
    EXPECT_EQ(GetCurrentThreadId(),
              GetWindowThreadProcessId(FindWindowW(bote_klassenname(kennung).c_str(), nullptr), nullptr));
    erhalten.push_back(std::move(argumente));
    ordner.push_back(std::move(o));
  };
  auto app = app_bauen(test_kontext(kennung), std::move(reg));
  ASSERT_TRUE(app);

  // Malformed messages are refused and reach no callback.
  COPYDATASTRUCT cd{uebergabe_kennung + 1, 2, const_cast<char*>("{}")};
  EXPECT_FALSE(SendMessageW(app->bote(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)));
  cd = {uebergabe_kennung, 5, const_cast<char*>("nicht")};
  EXPECT_FALSE(SendMessageW(app->bote(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)));

  testhilfe::TempOrdner tmp;
  // The variable is set only around the start: the child inherits the environment as it is then,
  // and clearing it afterwards keeps it out of later tests.
  SetEnvironmentVariableW(L"NIMBO_TEST_ZWEITSTART", breit(kennung).c_str());
  Kind kind;
  bool gestartet = kind.starten("Einzelinstanz.DISABLED_KindZweiterStart",
                                "--minimized \"mit Leerzeichen ü\"", tmp.pfad());
  SetEnvironmentVariableW(L"NIMBO_TEST_ZWEITSTART", nullptr);
  ASSERT_TRUE(gestartet) << letzter_os_fehler();
  // Both conditions are awaited, because the callback runs only while this thread pumps messages.
  ASSERT_TRUE(pumpen_bis([&] { return kind.beendet() && !erhalten.empty(); }, 120s));
  EXPECT_EQ(kind.code(), 0u);
  ASSERT_EQ(erhalten.size(), 1u);
  const auto& a = erhalten[0];
  // Searched rather than compared whole, since the list also holds the child's program path and
  // gtest flags; the quoted argument must arrive as one element with its space.
  EXPECT_NE(std::find(a.begin(), a.end(), "--minimized"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "mit Leerzeichen ü"), a.end());
  std::filesystem::path o = breit(ordner[0]);
  // Compared with equivalent because the same folder may be spelled differently.
  EXPECT_TRUE(std::filesystem::equivalent(o, tmp.pfad())) << ordner[0];
  EXPECT_FALSE(app->fenster("main")->sichtbar()) << "the shell itself only runs the callback";
}

// Runs in a child process only: the program ends with a code asked for from another thread, or with 0 by
// a close that no handler cancels.
TEST(Beenden, DISABLED_KindEndet) {
  auto art = umgebung("NIMBO_TEST_BEENDEN");
  ASSERT_TRUE(art == "faden" || art == "schliessen") << art;
  Registrierung reg;
  std::thread faden;
  // Inside setup the child asks for its end: beenden(7) from a new thread, or WM_CLOSE posted to
  // the main window, handled once the loop runs.
  reg.setup = [&](App& app) -> tl::expected<void, std::string> {
    TrayVorlage v;
    v.id = "nimbodrive";
    v.bild = {std::vector<std::uint8_t>(16 * 16 * 4, 0xFF), 16, 16};
    if (auto t = app.tray_anlegen(v); !t) return tl::unexpected(t.error());
    if (art == "faden") {
      faden = std::thread([&app] { app.beenden(7); });
    } else {
      PostMessageW(hwnd_von(app.fenster("main")), WM_CLOSE, 0, 0);
    }
    return {};
  };
  auto app = app_bauen(test_kontext(), std::move(reg));
  ASSERT_TRUE(app);
  // The process is expected to end inside the loop; reaching the next line fails the test, and
  // code 3 matches neither expected code.
  app->schleife();
  ADD_FAILURE() << "the loop ended without the exit";
  std::exit(3);
}

TEST(Beenden, AusAnderemFadenMitDemCodeUndDurchNichtVerhindertesSchliessenMitNull) {
  struct Fall {
    const wchar_t* art;
    DWORD code;
  } faelle[] = {{L"faden", 7}, {L"schliessen", 0}};
  for (const auto& fall : faelle) {
    testhilfe::TempOrdner tmp;
    // The role is set only around the start, so only this child inherits it; the child must end
    // within 120 s with 7 for "faden" and 0 for "schliessen".
    SetEnvironmentVariableW(L"NIMBO_TEST_BEENDEN", fall.art);
    Kind kind;
    bool gestartet = kind.starten("Beenden.DISABLED_KindEndet", "", tmp.pfad());
    SetEnvironmentVariableW(L"NIMBO_TEST_BEENDEN", nullptr);
    ASSERT_TRUE(gestartet) << letzter_os_fehler();
    ASSERT_TRUE(pumpen_bis([&] { return kind.beendet(); }, 120s)) << schmal(fall.art);
    EXPECT_EQ(kind.code(), fall.code) << schmal(fall.art);
  }
}

#ifdef NIMBO_PROGRAMM_EXE
// The program finds the stand-in runtime through the variable and writes the stand-in's record to a file.
struct StellvertreterLaufzeit {
  std::filesystem::path protokoll;
  // Points the program at the runtime folder named by NIMBO_WEBVIEW2_STELLVERTRETER and tells it
  // where to write its record; the destructor clears both variables so later tests run without
  // them.
  explicit StellvertreterLaufzeit(const std::filesystem::path& ordner) : protokoll(ordner / "webview2.json") {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                            breit(NIMBO_WEBVIEW2_STELLVERTRETER).c_str());
    SetEnvironmentVariableW(L"NIMBO_WEBVIEW2_PROTOKOLL", protokoll.c_str());
  }
  ~StellvertreterLaufzeit() {
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    SetEnvironmentVariableW(L"NIMBO_WEBVIEW2_PROTOKOLL", nullptr);
  }
  // The stand-in replaces the file after each step; while it does, opening it may fail for a moment.
  Json gelesen() const {
    const auto bis = std::chrono::steady_clock::now() + 10s;
    do {
      std::error_code f;
      // A missing file means nothing has been recorded yet and returns at once; only a file that
      // exists but cannot be opened is retried every 10 ms, for up to 10 s.
      if (!std::filesystem::exists(protokoll, f)) return Json::object();
      std::ifstream ein(protokoll, std::ios::binary);
      if (ein) {
        std::ostringstream inhalt;
        inhalt << ein.rdbuf();
        return Json::parse(inhalt.str(), nullptr, false);
      }
      Sleep(10);
    } while (std::chrono::steady_clock::now() < bis);
    ADD_FAILURE() << "record not readable: " << protokoll;
    return Json::object();
  }
};

// The first child must show its main window and messenger window, show the window despite
// "--minimized", record navigation and hide on close; a second start must end with 0 and bring the
// first window back without a second environment.
TEST(Programm, ZweiterStartZeigtDasFensterDesLaufendenUndEndetMitNull) {
  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  testhilfe::TempOrdner tmp;
  StellvertreterLaufzeit laufzeit(tmp.pfad());
  Kind erstes;
  ASSERT_TRUE(erstes.programm(exe, L"--minimized", tmp.pfad())) << letzter_os_fehler();
  HWND haupt = nullptr;
  ASSERT_TRUE(pumpen_bis(
      [&] {
        haupt = fenster_im_prozess(L"de.nbm.drive.fenster", erstes.pi.dwProcessId);
        return haupt != nullptr && fenster_im_prozess(L"de.nbm.drive.bote", erstes.pi.dwProcessId) != nullptr;
      },
      120s));
  // A first start ever (empty profile) opens the window even with "--minimized"; the shown window makes
  // the page's web view, which navigates to the page. Closing only hides.
  EXPECT_TRUE(pumpen_bis([&] { return IsWindowVisible(haupt) != FALSE; })) << "first start opens the window";
  EXPECT_TRUE(pumpen_bis([&] {
    // A record without "ablauf" counts as an empty list, so the wait simply goes on.
    auto ablauf = laufzeit.gelesen().value("ablauf", Json::array());
    return std::find(ablauf.begin(), ablauf.end(), "Navigate https://app.nimbo.example/index.html") !=
           ablauf.end();
  })) << laufzeit.gelesen().dump(1);
  PostMessageW(haupt, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpen_bis([&] { return !IsWindowVisible(haupt); }));

  Kind zweites;
  ASSERT_TRUE(zweites.programm(exe, L"--minimized", tmp.pfad())) << letzter_os_fehler();
  ASSERT_TRUE(pumpen_bis([&] { return zweites.beendet(); }, 120s));
  EXPECT_EQ(zweites.code(), 0u);
  EXPECT_TRUE(pumpen_bis([&] { return IsWindowVisible(haupt) != FALSE; }));
  // Shown again: the web view of the first show stays, no second one is made.
  EXPECT_EQ(laufzeit.gelesen()["umgebungen"].size(), 1u);

  // Closing only hides; the program runs on.
  PostMessageW(haupt, WM_CLOSE, 0, 0);
  EXPECT_TRUE(pumpen_bis([&] { return !IsWindowVisible(haupt); }));
  EXPECT_TRUE(IsWindow(haupt));
  // Closing only hid the window: the first process is still running.
  EXPECT_FALSE(erstes.beendet());
}

// A child's dialog of the class of message boxes, and the texts of its static controls.
std::pair<HWND, std::vector<std::string>> meldung_im_prozess(DWORD prozess) {
  // "#32770" is the Win32 class of dialogs, message boxes included; without one the result is a
  // null handle and no texts, and only Static children with text are collected.
  HWND dialog = fenster_im_prozess(L"#32770", prozess);
  std::vector<std::string> texte;
  if (dialog == nullptr) return {nullptr, texte};
  EnumChildWindows(
      dialog,
      [](HWND h, LPARAM l) -> BOOL {
        wchar_t klasse[32] = {}, text[1024] = {};
        GetClassNameW(h, klasse, 32);
        if (CompareStringOrdinal(klasse, -1, L"Static", -1, TRUE) == CSTR_EQUAL &&
            GetWindowTextW(h, text, 1024) > 0)
          reinterpret_cast<std::vector<std::string>*>(l)->push_back(schmal(text));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texte));
  return {dialog, texte};
}

TEST(Programm, OhneWebView2LaufzeitSagtEsDeutschUndEndet) {
  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  testhilfe::TempOrdner tmp;
  // Nothing names a runtime: no variable, no loader beside the program, no entry in the test prefix.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  // With no variable and no loader beside the program, the program can find no runtime.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(exe).parent_path() / L"WebView2Loader.dll"));
  Kind kind;
  ASSERT_TRUE(kind.programm(exe, L"", tmp.pfad())) << letzter_os_fehler();
  std::pair<HWND, std::vector<std::string>> meldung;
  ASSERT_TRUE(pumpen_bis(
      [&] {
        meldung = meldung_im_prozess(kind.pi.dwProcessId);
        // The wait also ends when the child exits, so a child that ends without a message fails on
        // the next assertion instead of after 120 s.
        return !meldung.second.empty() || kind.beendet();
      },
      120s));
  ASSERT_NE(meldung.first, nullptr) << "ended without a message, code " << kind.code();
  wchar_t titel[64] = {};
  GetWindowTextW(meldung.first, titel, 64);
  EXPECT_EQ(schmal(titel), "Nimbo Drive");
  std::string alles;
  for (const auto& t : meldung.second) alles += t;
  EXPECT_NE(alles.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << alles;
  EXPECT_NE(alles.find("Bitte installieren Sie"), std::string::npos) << alles;
  EXPECT_FALSE(kind.beendet()) << "the message waits for the user";
  EXPECT_EQ(fenster_im_prozess(L"de.nbm.drive.fenster", kind.pi.dwProcessId), nullptr) << "no window before";

  // Pressing OK through WM_COMMAND must end the child with code 101.
  PostMessageW(meldung.first, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(pumpen_bis([&] { return kind.beendet(); }, 60s));
  EXPECT_EQ(kind.code(), 101u);
}
#endif

TEST(Programm, TraegtVersionsangabeSymbolUndInstallerMarke) {
  EXPECT_EQ(installer_art(), "nsis");
  auto app = app_bauen(test_kontext());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->kontext().installer_art, "nsis");

#ifndef NIMBO_PROGRAMM_EXE
  // Without a program named by the build the test fails outright instead of being skipped.
  FAIL() << "the build names no program (app/programm_windows.cmake)";
#else
  std::wstring exe = breit(NIMBO_PROGRAMM_EXE);
  DWORD groesse = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_NE(groesse, 0u) << letzter_os_fehler();
  std::vector<std::uint8_t> info(groesse);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, groesse, info.data()));

  VS_FIXEDFILEINFO* fest = nullptr;
  UINT laenge = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fest), &laenge));
  EXPECT_EQ(fest->dwFileVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fest->dwFileVersionLS, MAKELONG(0, 2));
  EXPECT_EQ(fest->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fest->dwProductVersionLS, MAKELONG(0, 2));

  auto wert = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT n = 0;
    std::wstring pfad = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // A missing string yields "<fehlt>", so the failure message names the absent field.
    if (!VerQueryValueW(info.data(), pfad.c_str(), reinterpret_cast<void**>(&text), &n) || text == nullptr)
      return std::string("<fehlt>");
    return schmal(text);
  };
  struct Fall {
    const wchar_t* name;
    const char* erwartet;
  } faelle[] = {{L"FileDescription", "Nimbo Drive"},
                {L"ProductName", "Nimbo Drive"},
                {L"FileVersion", "0.1.2"},
                {L"ProductVersion", "0.1.2"},
                {L"CompanyName", "NBM GmbH"},
                {L"LegalCopyright", "© 2026 NBM GmbH"},
                {L"OriginalFilename", "Nimbo-Drive.exe"}};
  for (const auto& f : faelle) EXPECT_EQ(wert(f.name), f.erwartet) << schmal(f.name);

  // Loaded only as data and image resource, so no code of the program runs; an icon group with id
  // 1 must be present.
  HMODULE modul =
      LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(modul, nullptr) << letzter_os_fehler();
  EXPECT_NE(FindResourceW(modul, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  FreeLibrary(modul);

  auto bytes = testhilfe::datei_lesen(std::filesystem::path(exe));
  // The installer marker is searched in the raw bytes of the program file.
  EXPECT_NE(bytes.find("__NIMBO_INSTALLER_KIND:nsis"), std::string::npos);
#endif
}
