// The window of the Win32 backend under Wine: a real window, shown, hidden and closed as the user and
// the other threads do it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "shell/win_app_windows.h"
#include "support/shell_windows.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using testhilfe::app_bauen;
using testhilfe::hwnd_von;
using testhilfe::neue_kennung;
using testhilfe::pumpen_bis;
using testhilfe::test_kontext;

namespace {

// Turns a client size in 96-DPI units into the outer window size at the window's DPI. At 144 DPI,
// for example, 400 becomes MulDiv(400, 144, 96) = 600, and the frame for the window's style is
// then added, with no menu and no extended style.
SIZE aussen(int breite, int hoehe, HWND h) {
  UINT dpi = GetDpiForWindow(h);
  RECT r{0, 0, MulDiv(breite, dpi, 96), MulDiv(hoehe, dpi, 96)};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)), FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

TEST(Fenster, EntstehtVerstecktMitDerGroesseDerKonfigurationZentriertUndMitMindestgroesse) {
  auto app = app_bauen(test_kontext(neue_kennung()));
  ASSERT_TRUE(app);
  Fenster* f = app->fenster("main");
  ASSERT_NE(f, nullptr);
  // Only "main" is configured, so an unknown label gives null.
  EXPECT_EQ(app->fenster("neben"), nullptr);
  HWND h = hwnd_von(f);
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(f->sichtbar());

  UINT dpi = GetDpiForWindow(h);
  RECT innen;
  GetClientRect(h, &innen);
  // The client rectangle starts at 0,0, so right and bottom are its width and height: the
  // configured 460x640 scaled to the DPI.
  EXPECT_EQ(innen.right, MulDiv(460, dpi, 96));
  EXPECT_EQ(innen.bottom, MulDiv(640, dpi, 96));

  wchar_t titel[64];
  GetWindowTextW(h, titel, 64);
  EXPECT_EQ(schmal(titel), "Nimbo Drive – Prüfung");
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_THICKFRAME);

  MINMAXINFO mm{};
  SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  // The minimum track size is the outer size of a 400x520 client area.
  SIZE min = aussen(400, 520, h);
  EXPECT_EQ(mm.ptMinTrackSize.x, min.cx);
  EXPECT_EQ(mm.ptMinTrackSize.y, min.cy);

  RECT r;
  GetWindowRect(h, &r);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  // The centres are compared as sums of opposite edges, which is twice the centre, so odd sizes
  // need no halving; the tolerance of 2 allows one pixel of rounding.
  EXPECT_LE(std::abs((r.left + r.right) - (mi.rcWork.left + mi.rcWork.right)), 2);
  EXPECT_LE(std::abs((r.top + r.bottom) - (mi.rcWork.top + mi.rcWork.bottom)), 2);
}

TEST(Fenster, ZeigenEntminimierenFokussierenUndVerstecken) {
  auto app = app_bauen(test_kontext(neue_kennung()));
  ASSERT_TRUE(app);
  Fenster* f = app->fenster("main");
  HWND h = hwnd_von(f);

  f->zeigen();
  // Checked repeatedly while messages are pumped, not once, because showing may take effect only
  // after messages are handled.
  EXPECT_TRUE(pumpen_bis([&] { return IsWindowVisible(h) != FALSE; }));
  EXPECT_TRUE(f->sichtbar());

  ShowWindow(h, SW_MINIMIZE);
  ASSERT_TRUE(pumpen_bis([&] { return IsIconic(h) != FALSE; }));
  // From another thread, as the second start's hand-over and the tray do it.
  std::thread([f] {
    // These calls come from a thread other than the window's own.
    f->zeigen();
    f->entminimieren();
    f->fokussieren();
  }).join();
  // Both conditions must hold: the window is restored and in the foreground.
  EXPECT_TRUE(pumpen_bis([&] { return !IsIconic(h) && GetForegroundWindow() == h; }));

  f->verstecken();
  EXPECT_TRUE(pumpen_bis([&] { return !IsWindowVisible(h); }));
  EXPECT_FALSE(f->sichtbar());
}

TEST(Fenster, SchliessenErreichtDenHandlerUndLaesstSichVerhindern) {
  std::vector<DWORD> faeden;
  Registrierung reg;
  reg.fenster = [&](Fenster& f, FensterEreignis& e) {
    if (e.art != FensterEreignis::Art::schliessen_angefragt) return;
    // Records the thread the handler runs on, so the test can check it afterwards.
    faeden.push_back(GetCurrentThreadId());
    EXPECT_EQ(f.label(), "main");
    f.verstecken();
    // Cancels the close, so the window stays after the handler has hidden it.
    e.verhindern();
  };
  auto app = app_bauen(test_kontext(neue_kennung()), std::move(reg));
  ASSERT_TRUE(app);
  Fenster* f = app->fenster("main");
  HWND h = hwnd_von(f);
  f->zeigen();

  // Posted, not sent, so the close arrives through the window's queue as a close from the title
  // bar would.
  PostMessageW(h, WM_CLOSE, 0, 0);
  ASSERT_TRUE(pumpen_bis([&] { return faeden.size() == 1; }));
  // The handler runs on the app's main thread, even though the message came from the test.
  EXPECT_EQ(faeden[0], app->hauptthread());
  EXPECT_TRUE(IsWindow(h));
  EXPECT_FALSE(IsWindowVisible(h));
  // The cancelled close keeps the same Fenster object registered under "main".
  EXPECT_EQ(app->fenster("main"), f);
  // A close that is not cancelled ends the program: Beenden.DISABLED_KindEndet (app_windows_test.cpp).
}
