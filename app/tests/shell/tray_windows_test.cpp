// The notification-area icon of the Win32 backend under Wine: a real icon with its popup menu, changed
// from other threads, its events on the main thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "shell/win_app_windows.h"
#include "shell/win_tray_windows.h"
#include "support/hilfen.h"
#include "support/shell_windows.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using namespace std::chrono_literals;
using testhilfe::app_bauen;
using testhilfe::neue_kennung;
using testhilfe::pumpen_bis;
using testhilfe::test_kontext;

TEST(Tray, HilfsregelnFuerTooltipMenuTextUndEreignisse) {
  std::wstring lang(200, L'x');
  std::wstring paar = std::wstring(126, L'a') + L"\U0001F600" + L"b";  // the pair sits at 126 and 127
  struct Fall {
    std::wstring ein;
    std::size_t laenge;
  } faelle[] = {{L"Nimbo Drive – getrennt", 22}, {std::wstring(127, L'y'), 127}, {lang, 127}, {paar, 126}};
  // The expected lengths cover four cases. The first text is 22 UTF-16 units, because the en dash
  // is one unit, and it is kept whole. Exactly 127 units is kept. 200 units are cut to 127. The
  // emoji case is cut to 126, so the surrogate pair is dropped rather than split.
  for (const auto& fall : faelle) EXPECT_EQ(tooltip_kuerzen(fall.ein).size(), fall.laenge);

  // The ampersand is doubled so the menu shows a literal & instead of treating it as a mnemonic
  // marker; text without & passes through unchanged.
  EXPECT_EQ(menu_text("Laufwerk & Ordner"), L"Laufwerk && Ordner");
  EXPECT_EQ(menu_text("Abmelden …"), L"Abmelden …");

  using A = TrayEreignis::Art;
  using T = TrayEreignis::Taste;
  struct E {
    UINT nachricht;
    A art;
    T taste;
    bool los;
  } ereignisse[] = {
      {WM_LBUTTONUP, A::klick, T::links, true},           {WM_LBUTTONDOWN, A::klick, T::links, false},
      {WM_RBUTTONUP, A::klick, T::rechts, true},          {WM_MBUTTONUP, A::klick, T::mitte, true},
      {WM_LBUTTONDBLCLK, A::doppelklick, T::links, true}, {WM_MOUSEMOVE, A::bewegen, T::links, true}};
  // Each mouse message must map to a kind, a button and a released flag; a button-down message
  // gives losgelassen false.
  for (const auto& e : ereignisse) {
    auto t = tray_ereignis(e.nachricht);
    ASSERT_TRUE(t) << e.nachricht;
    EXPECT_EQ(t->art, e.art);
    EXPECT_EQ(t->taste, e.taste);
    EXPECT_EQ(t->losgelassen, e.los);
  }
  // WM_CONTEXTMENU is not turned into a click event.
  EXPECT_FALSE(tray_ereignis(WM_CONTEXTMENU));

  // This picture is rejected like the others: an empty one, a 2x2 picture whose 15 bytes are fewer
  // than the 16 it needs, and a 300x1 strip.
  TrayBild ungueltig[] = {
      {{}, 0, 0}, {std::vector<std::uint8_t>(15), 2, 2}, {std::vector<std::uint8_t>(300 * 4), 300, 1}};
  for (const auto& b : ungueltig) EXPECT_FALSE(icon_aus_rgba(b));
  // A non-square picture is accepted, and the resulting icon keeps its 32x16 size at 32 bits per
  // pixel.
  TrayBild gut{std::vector<std::uint8_t>(32 * 16 * 4, 0x80), 32, 16};
  auto icon = icon_aus_rgba(gut);
  ASSERT_TRUE(icon) << icon.error();
  ICONINFO info{};
  // GetIconInfo hands out bitmaps that the caller owns, which is why both are deleted at the end.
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
  // The status entry starts disabled, and the entry with empty id and text is the separator.
  v.menu = {{"status", "Getrennt", false, false},
            {"", "", true, true},
            {"zeigen", "Fenster anzeigen", true, false},
            {"beenden", "Beenden", true, false}};
  // The thread id is recorded so the test can check that menu handlers run on the main thread.
  v.bei_menu = [&](App&, const std::string& id) { menu_wahl.emplace_back(id, GetCurrentThreadId()); };
  v.bei_klick = [&](App&, const TrayEreignis& e) { klicks.push_back(e); };
  auto app = app_bauen(test_kontext(neue_kennung()));
  ASSERT_TRUE(app);

  auto tray = app->tray_anlegen(v);
  ASSERT_TRUE(tray) << tray.error();
  // A second icon with an id that is already registered must fail.
  EXPECT_FALSE(app->tray_anlegen(v)) << "the same id twice";
  EXPECT_FALSE(app->tray("anders"));
  ASSERT_TRUE(app->tray("nimbodrive"));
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

  // These changes are made off the main thread, and the broken picture at the end must not disturb
  // the earlier ones.
  std::thread anderer([&] {
    status->text_setzen("Verbunden – Laufwerk Q: & mehr");
    status->aktiv_setzen(true);
    (*tray)->tooltip_setzen(std::string(300, 'z'));
    (*tray)->bild_setzen({std::vector<std::uint8_t>(16 * 16 * 4, 0x10), 16, 16});
    (*tray)->bild_setzen({{1, 2, 3}, 16, 16});  // broken picture: ignored
  });
  anderer.join();
  // The changes reach the menu only once the main thread processes them, so the loop is pumped
  // until the new text and enabled state appear.
  EXPECT_TRUE(pumpen_bis([&] {
    return text(0) == "Verbunden – Laufwerk Q: && mehr" &&
           !(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  }));
  EXPECT_EQ(GetMenuItemCount(menu), 4);

  // What the notification area and the popup menu send to the messenger window.
  HWND bote = app->bote();
  // The notification area sends callbacks in one of two layouts. Version 4 packs the event into
  // the low word of lParam and the uid into the high word. Older versions send the uid in wParam
  // and the event in lParam.
  auto klick = [&](UINT nachricht) {
    if (wt->version4()) {
      SendMessageW(bote, nachricht_tray, 0, MAKELPARAM(nachricht, wt->uid()));
    } else {
      SendMessageW(bote, nachricht_tray, wt->uid(), nachricht);
    }
  };
  // SendMessageW is synchronous, so the click handler has already run by the time the size is
  // checked.
  klick(WM_LBUTTONDOWN);
  klick(WM_LBUTTONUP);
  ASSERT_EQ(klicks.size(), 2u);
  EXPECT_FALSE(klicks[0].losgelassen);
  EXPECT_TRUE(klicks[1].losgelassen);
  EXPECT_EQ(klicks[1].taste, TrayEreignis::Taste::links);

  // Only the entry at position 2 reaches bei_menu. The separator and a position past the end
  // produce no callback.
  SendMessageW(bote, WM_COMMAND, wt->befehlsnummer(2), 0);
  SendMessageW(bote, WM_COMMAND, wt->befehlsnummer(1), 0);   // the separator
  SendMessageW(bote, WM_COMMAND, wt->befehlsnummer(17), 0);  // no such entry
  ASSERT_EQ(menu_wahl.size(), 1u);
  EXPECT_EQ(menu_wahl[0].first, "zeigen");
  EXPECT_EQ(menu_wahl[0].second, app->hauptthread());

  // A right click opens the popup menu; choosing its entry by keyboard reaches the menu handler.
  std::atomic<bool> gewaehlt{false};
  // The popup menu runs modally on the main thread inside SendMessageW, so its keys have to be
  // posted from a separate thread. "#32768" is the system class name of popup menu windows.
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
  // Version 4 reports a right click as WM_CONTEXTMENU, while older versions report it as
  // WM_RBUTTONUP.
  klick(wt->version4() ? WM_CONTEXTMENU : WM_RBUTTONUP);
  tastatur.join();
  EXPECT_TRUE(gewaehlt);
  EXPECT_TRUE(pumpen_bis([&] { return menu_wahl.size() == 2; }, 10s));
  if (menu_wahl.size() == 2) {
    EXPECT_EQ(menu_wahl[1].first, "zeigen");
  }

  // From another thread the call waits for the main thread to make the icon.
  std::optional<tl::expected<std::shared_ptr<Tray>, std::string>> zweites;
  std::atomic<bool> fertig{false};
  // tray_anlegen called off the main thread blocks until the main thread builds the icon. The main
  // loop is therefore pumped below, or the call would never return.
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
  // Each icon gets its own uid, so callbacks from the two icons can be told apart.
  EXPECT_NE(static_cast<WinTray*>(zweites->value().get())->uid(), wt->uid());
}
