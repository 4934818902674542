/*
 * Builds and runs one notification-area icon from a TrayVorlage. anlegen turns the RGBA picture
 * into an icon, shortens the tooltip and fills a popup menu whose command numbers pack uid_ and
 * index + 1, then registers the icon with the app's message window. The main thread then feeds
 * icon notifications to rueckruf and chosen commands to befehl, which call the template's
 * handlers. Setters called from other threads post their work to the main thread through the app
 * and hold only weak references, so work for a tray that is gone is dropped. angezeigt_ guards
 * every later shell call, and version4_ picks the message that opens the menu.
 */
#include "shell/win_tray_windows.h"

#include <cstring>
#include <optional>

namespace shell::win {

namespace {

// The handle callers get for one menu entry; it holds the tray weakly and only posts changes, so
// an entry that outlives its tray does nothing.
class WinMenuEintrag : public MenuEintrag {
 public:
  WinMenuEintrag(WinApp& app, std::weak_ptr<WinTray> tray, std::size_t index, std::string id)
      : app_(app), tray_(std::move(tray)), index_(index), id_(std::move(id)) {}

  std::string id() const override { return id_; }
  void text_setzen(std::string text) override {
    app_.im_hauptthread([tray = tray_, index = index_, text = std::move(text)] {
      if (auto t = tray.lock()) t->eintrag_text(index, text);
    });
  }
  void aktiv_setzen(bool aktiv) override {
    app_.im_hauptthread([tray = tray_, index = index_, aktiv] {
      if (auto t = tray.lock()) t->eintrag_aktiv(index, aktiv);
    });
  }

 private:
  WinApp& app_;
  std::weak_ptr<WinTray> tray_;
  std::size_t index_;
  std::string id_;
};

}  // namespace

tl::expected<Icon, std::string> icon_aus_rgba(const TrayBild& bild) {
  // Icons larger than 256 pixels are not drawn by the system.
  if (bild.breite == 0 || bild.hoehe == 0 || bild.breite > 256 || bild.hoehe > 256 ||
      bild.rgba.size() != static_cast<std::size_t>(bild.breite) * bild.hoehe * 4) {
    return tl::unexpected(std::string("Ungültiges Bild für das Tray-Symbol"));
  }
  BITMAPV5HEADER kopf{};
  kopf.bV5Size = sizeof(kopf);
  kopf.bV5Width = static_cast<LONG>(bild.breite);
  kopf.bV5Height = -static_cast<LONG>(bild.hoehe);  // top-down rows
  kopf.bV5Planes = 1;
  kopf.bV5BitCount = 32;
  // With these masks each 32-bit pixel lies in memory as blue, green, red, alpha.
  kopf.bV5Compression = BI_BITFIELDS;
  kopf.bV5RedMask = 0x00FF0000;
  kopf.bV5GreenMask = 0x0000FF00;
  kopf.bV5BlueMask = 0x000000FF;
  kopf.bV5AlphaMask = 0xFF000000;
  void* pixel = nullptr;
  HDC dc = GetDC(nullptr);
  Bitmap farbe(
      CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&kopf), DIB_RGB_COLORS, &pixel, nullptr, 0));
  ReleaseDC(nullptr, dc);
  if (!farbe || pixel == nullptr) return tl::unexpected(letzter_os_fehler());
  auto* ziel = static_cast<std::uint8_t*>(pixel);
  // RGBA to BGRA: red {255, 0, 0, 255} is written as {0, 0, 255, 255}.
  for (std::size_t i = 0; i < bild.rgba.size(); i += 4) {
    ziel[i + 0] = bild.rgba[i + 2];
    ziel[i + 1] = bild.rgba[i + 1];
    ziel[i + 2] = bild.rgba[i + 0];
    ziel[i + 3] = bild.rgba[i + 3];
  }
  // Completes pending GDI work before the bitmap is used for the icon.
  GdiFlush();
  // With 32-bit colour and alpha the mask is not used, but the call wants one.
  Bitmap maske(CreateBitmap(static_cast<int>(bild.breite), static_cast<int>(bild.hoehe), 1, 1, nullptr));
  if (!maske) return tl::unexpected(letzter_os_fehler());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = farbe.get();
  info.hbmMask = maske.get();
  // CreateIconIndirect copies both bitmaps, so farbe and maske can go when this function returns.
  Icon icon(CreateIconIndirect(&info));
  if (!icon) return tl::unexpected(letzter_os_fehler());
  return icon;
}

std::wstring tooltip_kuerzen(std::wstring text) {
  constexpr std::size_t grenze = 127;
  if (text.size() <= grenze) return text;
  std::size_t n = grenze;
  // E.g. 200 units with a high surrogate at index 126 are cut to 126 units, not 127.
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // high surrogate without its partner
  text.resize(n);
  return text;
}

// E.g. "Sync & Backup" becomes "Sync && Backup".
std::wstring menu_text(const std::string& text) {
  std::wstring aus;
  for (wchar_t z : breit(text)) {
    aus.push_back(z);
    if (z == L'&') aus.push_back(L'&');
  }
  return aus;
}

WinTray::WinTray(WinApp& app, UINT uid, TrayVorlage vorlage)
    : app_(app), uid_(uid), vorlage_(std::move(vorlage)) {}

WinTray::~WinTray() { entfernen(); }

NOTIFYICONDATAW WinTray::daten(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = app_.bote();
  d.uID = uid_;
  d.uFlags = flags;
  d.uCallbackMessage = nachricht_tray;
  d.hIcon = icon_.get();
  // tooltip_ is only set through tooltip_kuerzen, so at most 127 units plus the terminator are
  // copied into the 128-unit szTip.
  std::wmemcpy(d.szTip, tooltip_.c_str(), tooltip_.size() + 1);
  return d;
}

tl::expected<void, std::string> WinTray::anlegen() {
  // The index + 1 must fit the low 8 bits of befehlsnummer: uid 3, index 0 gives 0x301.
  if (vorlage_.menu.size() > max_eintraege)
    return tl::unexpected(std::string("Zu viele Einträge im Tray-Menü"));
  auto icon = icon_aus_rgba(vorlage_.bild);
  if (!icon) return tl::unexpected(icon.error());
  icon_ = std::move(*icon);
  tooltip_ = tooltip_kuerzen(breit(vorlage_.tooltip));

  menu_ = Menu(CreatePopupMenu());
  if (!menu_) return tl::unexpected(letzter_os_fehler());
  for (std::size_t i = 0; i < vorlage_.menu.size(); ++i) {
    const auto& m = vorlage_.menu[i];
    BOOL ok = m.trenner ? AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr)
                        : AppendMenuW(menu_.get(), MF_STRING | (m.aktiv ? MF_ENABLED : MF_GRAYED),
                                      befehlsnummer(i), menu_text(m.text).c_str());
    if (!ok) return tl::unexpected(letzter_os_fehler());
    // Separators get an entry too, so eintraege_ stays aligned with vorlage_.menu; weak_from_this
    // is empty unless this tray is already owned by a shared_ptr.
    eintraege_.push_back(std::make_shared<WinMenuEintrag>(app_, weak_from_this(), i, m.id));
  }

  auto d = daten(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (!Shell_NotifyIconW(NIM_ADD, &d))
    return tl::unexpected(std::string("Das Tray-Symbol konnte nicht angelegt werden"));
  // Set only after NIM_ADD succeeds; if NIM_SETVERSION fails, version4_ stays false and the menu
  // opens on WM_RBUTTONUP.
  angezeigt_ = true;
  d.uVersion = NOTIFYICON_VERSION_4;
  version4_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
  return {};
}

void WinTray::entfernen() {
  if (!angezeigt_) return;
  auto d = daten(0);
  Shell_NotifyIconW(NIM_DELETE, &d);  // nothing left to do when it fails
  angezeigt_ = false;
}

// Uses the same flags as anlegen; the version is set again only where it worked before.
void WinTray::neu_anmelden() {
  if (!angezeigt_) return;
  auto d = daten(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  Shell_NotifyIconW(NIM_ADD, &d);
  if (version4_) {
    d.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &d);
  }
}

void WinTray::bild_setzen(TrayBild bild) {
  app_.im_hauptthread([selbst = weak_from_this(), bild = std::move(bild)] {
    auto t = selbst.lock();
    if (!t) return;
    auto icon = icon_aus_rgba(bild);
    if (!icon) return;  // tray changes ignore their errors; the next one tries again
    // altes keeps the previous icon alive until the area has switched to the new one and destroys
    // it when the lambda ends; a picture that fails to convert leaves the old icon in place.
    Icon altes = std::exchange(t->icon_, std::move(*icon));
    if (t->angezeigt_) {
      auto d = t->daten(NIF_ICON);
      Shell_NotifyIconW(NIM_MODIFY, &d);
    }
  });
}

void WinTray::tooltip_setzen(std::string text) {
  app_.im_hauptthread([selbst = weak_from_this(), text = std::move(text)] {
    auto t = selbst.lock();
    if (!t) return;
    t->tooltip_ = tooltip_kuerzen(breit(text));
    if (t->angezeigt_) {
      auto d = t->daten(NIF_TIP | NIF_SHOWTIP);
      Shell_NotifyIconW(NIM_MODIFY, &d);
    }
  });
}

std::shared_ptr<MenuEintrag> WinTray::eintrag(const std::string& id) {
  for (const auto& e : eintraege_) {
    // An empty id never matches; among duplicate ids the first wins.
    if (!id.empty() && e->id() == id) return e;
  }
  return nullptr;
}

void WinTray::eintrag_text(std::size_t index, const std::string& text) {
  // Out-of-range indexes and separators are ignored; the template is updated as well, and befehl
  // reads aktiv from it, so a greyed entry's command is dropped there too.
  if (index >= vorlage_.menu.size() || vorlage_.menu[index].trenner) return;
  vorlage_.menu[index].text = text;
  auto breiter = menu_text(text);
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING;
  info.dwTypeData = breiter.data();
  // FALSE addresses the item by its command number.
  SetMenuItemInfoW(menu_.get(), befehlsnummer(index), FALSE, &info);
}

void WinTray::eintrag_aktiv(std::size_t index, bool aktiv) {
  if (index >= vorlage_.menu.size() || vorlage_.menu[index].trenner) return;
  vorlage_.menu[index].aktiv = aktiv;
  EnableMenuItem(menu_.get(), befehlsnummer(index), MF_BYCOMMAND | (aktiv ? MF_ENABLED : MF_GRAYED));
}

// Button-down messages give false as the third value and all others true; moving, entering and
// leaving report the left button.
std::optional<TrayEreignis> tray_ereignis(UINT nachricht) {
  using A = TrayEreignis::Art;
  using T = TrayEreignis::Taste;
  switch (nachricht) {
    case WM_LBUTTONDOWN:
      return TrayEreignis{A::klick, T::links, false};
    case WM_LBUTTONUP:
      return TrayEreignis{A::klick, T::links, true};
    case WM_RBUTTONDOWN:
      return TrayEreignis{A::klick, T::rechts, false};
    case WM_RBUTTONUP:
      return TrayEreignis{A::klick, T::rechts, true};
    case WM_MBUTTONDOWN:
      return TrayEreignis{A::klick, T::mitte, false};
    case WM_MBUTTONUP:
      return TrayEreignis{A::klick, T::mitte, true};
    case WM_LBUTTONDBLCLK:
      return TrayEreignis{A::doppelklick, T::links, true};
    case WM_RBUTTONDBLCLK:
      return TrayEreignis{A::doppelklick, T::rechts, true};
    case WM_MBUTTONDBLCLK:
      return TrayEreignis{A::doppelklick, T::mitte, true};
    case WM_MOUSEMOVE:
      return TrayEreignis{A::bewegen, T::links, true};
    case NIN_POPUPOPEN:
      return TrayEreignis{A::betreten, T::links, true};
    case NIN_POPUPCLOSE:
      return TrayEreignis{A::verlassen, T::links, true};
  }
  return std::nullopt;
}

void WinTray::rueckruf(UINT nachricht) {
  // Version 4 reports a right click as WM_CONTEXTMENU after WM_RBUTTONUP; older ones only the latter.
  UINT menu_nachricht = version4_ ? WM_CONTEXTMENU : WM_RBUTTONUP;
  if (auto e = tray_ereignis(nachricht); e && vorlage_.bei_klick) vorlage_.bei_klick(app_, *e);
  // The menu runs modally, so it comes after the handler.
  if (nachricht == menu_nachricht || (nachricht == WM_LBUTTONUP && vorlage_.menu_bei_linksklick))
    menu_zeigen();
}

void WinTray::befehl(UINT nummer) {
  // E.g. 0x301 gives uid 3 and index 0; a low byte of 0 would wrap the index, but the same
  // condition rejects it before the index is used.
  std::size_t index = (nummer & 0xFF) - 1;
  if ((nummer >> 8) != uid_ || (nummer & 0xFF) == 0 || index >= vorlage_.menu.size()) return;
  const auto& m = vorlage_.menu[index];
  if (m.trenner || !m.aktiv || !vorlage_.bei_menu) return;
  vorlage_.bei_menu(app_, m.id);
}

void WinTray::menu_zeigen() {
  if (!menu_) return;
  POINT p{};
  GetCursorPos(&p);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(app_.bote());
  // TPM_RIGHTBUTTON lets either mouse button pick an item; commands go to the app's message
  // window.
  TrackPopupMenuEx(menu_.get(), TPM_RIGHTBUTTON, p.x, p.y, app_.bote(), nullptr);
  // The posted empty message lets the thread's message loop move past the modal menu, the usual
  // companion of the foreground call above.
  PostMessageW(app_.bote(), WM_NULL, 0, 0);
}

}  // namespace shell::win
