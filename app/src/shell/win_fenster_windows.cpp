/*
 * Wraps one top-level Win32 window described by a FensterKonfig. anlegen creates it, then sizes it
 * from logical units scaled to the monitor's DPI and may centre it on the work area. Show, hide,
 * restore and focus requests may come from any thread and run on the app's main thread through
 * im_hauptthread. nachricht is the window procedure body: it passes size, move, focus and
 * visibility changes to the app's page host and reports close, focus and size to the app as
 * FensterEreignis.
 */
#include <cmath>

#include "shell/win_app_windows.h"

namespace shell::win {

namespace {

constexpr UINT standard_dpi = 96;

DWORD stil_fuer(const FensterKonfig& k) {
  // Without a frame only WS_POPUP is used; a window that may not be resized loses the sizing
  // border and the maximize box.
  if (!k.rahmen) return WS_POPUP;
  DWORD stil = WS_OVERLAPPEDWINDOW;
  if (!k.groesse_aenderbar) stil &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return stil;
}

UINT dpi_von(HWND h) {
  // GetDpiForWindow yields 0 for an invalid window, and before creation there is no window, so
  // both cases fall back to 96.
  UINT dpi = h != nullptr ? GetDpiForWindow(h) : 0;
  return dpi != 0 ? dpi : standard_dpi;
}

}  // namespace

WinFenster::WinFenster(WinApp& app, FensterKonfig konfig) : app_(app), konfig_(std::move(konfig)) {}

WinFenster::~WinFenster() {
  if (hwnd_) SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
}

SIZE WinFenster::aussen_fuer(double breite, double hoehe) const {
  HWND h = hwnd_.get();
  UINT dpi = dpi_von(h);
  // Logical size to physical pixels, then the frame: 800 × 600 at 144 DPI gives a 1200 × 900
  // client rect, which AdjustWindowRectExForDpi widens by the style's border and title bar.
  RECT r{0, 0, static_cast<LONG>(std::lround(breite * dpi / standard_dpi)),
         static_cast<LONG>(std::lround(hoehe * dpi / standard_dpi))};
  DWORD stil = h != nullptr ? static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)) : stil_fuer(konfig_);
  AdjustWindowRectExForDpi(&r, stil, FALSE, 0, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

tl::expected<void, std::string> WinFenster::anlegen(const std::wstring& klasse) {
  HWND h = CreateWindowExW(0, klasse.c_str(), breit(konfig_.titel).c_str(), stil_fuer(konfig_), CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (h == nullptr) return tl::unexpected(letzter_os_fehler());
  // hwnd_ is set only after CreateWindowExW returns, so messages sent during creation, such as
  // WM_GETMINMAXINFO, find it empty and aussen_fuer uses 96 DPI and the configured style.
  hwnd_ = FensterGriff(h);

  // Size for the monitor's DPI, centred on its work area; the window stays hidden.
  SIZE g = aussen_fuer(konfig_.breite, konfig_.hoehe);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi)) {
    const RECT& a = mi.rcWork;
    // Example: a work area from 0 to 1920 and a 1200-pixel window give x = 360; a 2400-pixel
    // window would give −240, which is clamped to 0 below.
    x = a.left + ((a.right - a.left) - g.cx) / 2;
    y = a.top + ((a.bottom - a.top) - g.cy) / 2;
    // A screen smaller than the window keeps the title bar reachable.
    if (y < a.top) y = a.top;
    if (x < a.left) x = a.left;
  }
  // Unless zentriert is set, SWP_NOMOVE makes SetWindowPos ignore x and y, so only the size
  // changes and the system's default position stays.
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (konfig_.zentriert ? 0 : SWP_NOMOVE);
  if (!SetWindowPos(h, nullptr, x, y, g.cx, g.cy, flags)) return tl::unexpected(letzter_os_fehler());
  if (konfig_.sichtbar) zeigen();
  return {};
}

void WinFenster::im_hauptthread(std::function<void(HWND)> arbeit) {
  if (GetCurrentThreadId() == app_.hauptthread()) {
    if (hwnd_) arbeit(hwnd_.get());
    return;
  }
  app_.im_hauptthread([this, arbeit = std::move(arbeit)] {
    if (hwnd_) arbeit(hwnd_.get());
  });
}

void WinFenster::zeigen() {
  // A window that shows already gets no WM_SHOWWINDOW; its page host still hears of the request (it may
  // have a page to bring back).
  im_hauptthread([this](HWND h) {
    // ShowWindow returns nonzero when the window was visible before the call, which is exactly the
    // case the comment above describes.
    if (ShowWindow(h, SW_SHOW)) app_.ansicht().gezeigt(app_, h);
  });
}

void WinFenster::entminimieren() {
  im_hauptthread([](HWND h) {
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
  });
}

void WinFenster::fokussieren() {
  im_hauptthread([](HWND h) { SetForegroundWindow(h); });
}

void WinFenster::verstecken() {
  im_hauptthread([](HWND h) { ShowWindow(h, SW_HIDE); });
}

bool WinFenster::sichtbar() const { return hwnd_ && IsWindowVisible(hwnd_.get()); }

LRESULT WinFenster::nachricht(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      // Both minimums at zero keep the system's default; otherwise they become an outer size at
      // the current DPI, e.g. 400 × 300 at 120 DPI becomes a 500 × 375 client plus the frame.
      if (konfig_.min_breite > 0 || konfig_.min_hoehe > 0) {
        SIZE min = aussen_fuer(konfig_.min_breite, konfig_.min_hoehe);
        auto* info = reinterpret_cast<MINMAXINFO*>(l);
        info->ptMinTrackSize = POINT{min.cx, min.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(l);
      SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // Returning 0 without DefWindowProcW keeps the window from being destroyed here; a handler can
    // set e.verhindert to keep the program running.
    case WM_CLOSE: {
      FensterEreignis e{FensterEreignis::Art::schliessen_angefragt};
      app_.fenster_ereignis(*this, e);
      // The one window goes: the program ends as after an exit request.
      if (!e.verhindert) app_.beenden(0);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(w) != WA_INACTIVE) {
        FensterEreignis e{FensterEreignis::Art::fokus};
        app_.fenster_ereignis(*this, e);
      }
      break;
    case WM_SIZE: {
      app_.ansicht().groesse_geaendert(h);
      FensterEreignis e{FensterEreignis::Art::groesse};
      app_.fenster_ereignis(*this, e);
      break;
    }
    case WM_MOVE:
      app_.ansicht().bewegt();
      break;
    case WM_SETFOCUS:
      app_.ansicht().fokus();
      break;
    // The page's web view is made when the window shows for the first time.
    case WM_SHOWWINDOW:
      if (w) {
        app_.ansicht().gezeigt(app_, h);
      } else {
        app_.ansicht().versteckt();
      }
      break;
    case WM_WINDOWPOSCHANGED:
      // DefWindowProcW derives WM_SIZE and WM_MOVE from WM_WINDOWPOSCHANGED, so this case breaks
      // rather than returns.
      if (reinterpret_cast<const WINDOWPOS*>(l)->flags & SWP_SHOWWINDOW) app_.ansicht().gezeigt(app_, h);
      break;
    case WM_DESTROY:
      hwnd_.loslassen();  // the system destroys it now
      return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

}  // namespace shell::win
