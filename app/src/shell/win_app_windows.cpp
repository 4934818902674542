/*
 * Implements the Windows application object. `bauen` makes it, and `einrichten` registers two
 * window classes, creates the hidden messenger window and one hidden `WinFenster` per configured
 * window. Other threads add work to a mutex-guarded queue and post `nachricht_auftrag`, so the
 * messenger window runs that work on the main thread. Tray events, tray menu commands, the second
 * start's `WM_COPYDATA` and the taskbar restart broadcast reach `bote_nachricht` the same way.
 * Page scripts and events also travel through that queue to the `Webansicht`. `schleife` must run
 * on the thread that called `bauen`, because `GetMessageW(nullptr)` only fetches that thread's
 * messages and `hauptthread_` is fixed at construction.
 */
#include "shell/win_app_windows.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <future>

#include "shell/win_tray_windows.h"

namespace shell::win {

namespace {

// Stores the creation parameter at `WM_NCCREATE` and forwards every later message to that
// `WinFenster`. Messages that arrive while no pointer is stored go to `DefWindowProcW`.
LRESULT CALLBACK fenster_prozedur(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* f = reinterpret_cast<WinFenster*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  return f != nullptr ? f->nachricht(h, msg, w, l) : DefWindowProcW(h, msg, w, l);
}

}  // namespace

// The second start builds the same name from the same kennung to find the messenger window; for
// kennung "abc" it is L"abc.bote".
std::wstring bote_klassenname(const std::string& kennung) { return breit(kennung) + L".bote"; }

WinApp::WinApp(Kontext kontext, Registrierung reg, std::unique_ptr<Webansicht> ansicht)
    : kontext_(std::move(kontext)),
      reg_(std::move(reg)),
      bruecke_(kontext_, reg_.befehl_namen, reg_.befehle),
      ansicht_(std::move(ansicht)) {
  // When the page subscribes to a name, the scripts held for it are queued under the event lock,
  // so they run before any newer event of that name.
  bruecke_.bei_abo([this](const std::string& name) {
    std::lock_guard sperre(ereignisse_mutex_);
    for (auto& skript : ereignisse_.abonniert(name)) skript_senden(std::move(skript));
  });
}

tl::expected<std::unique_ptr<WinApp>, std::string> WinApp::bauen(Kontext kontext, Registrierung reg,
                                                                 std::unique_ptr<Webansicht> ansicht) {
  // Sizes are logical pixels; the window scales them itself for each monitor's DPI.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);  // fails when already set
  // Uses `new` rather than `make_unique`, because the constructor is private.
  std::unique_ptr<WinApp> app(new WinApp(std::move(kontext), std::move(reg), std::move(ansicht)));
  // The marker in the executable is what the packaging step set; the configuration's value stays
  // only when the marker was made unreadable.
  if (auto art = installer_art(); !art.empty()) app->kontext_.installer_art = art;
  // On failure the unique_ptr destroys the half-built app; its destructor unregisters the classes
  // only once both were registered.
  if (auto r = app->einrichten(); !r) return tl::unexpected(r.error());
  return app;
}

tl::expected<void, std::string> WinApp::einrichten() {
  HINSTANCE modul = GetModuleHandleW(nullptr);
  bote_klasse_ = bote_klassenname(kontext_.identitaet.kennung);
  fenster_klasse_ = breit(kontext_.identitaet.kennung) + L".fenster";

  WNDCLASSEXW bote{};
  bote.cbSize = sizeof(bote);
  bote.lpfnWndProc = bote_prozedur;
  bote.hInstance = modul;
  bote.lpszClassName = bote_klasse_.c_str();
  WNDCLASSEXW fenster{};
  fenster.cbSize = sizeof(fenster);
  fenster.style = CS_HREDRAW | CS_VREDRAW;
  fenster.lpfnWndProc = fenster_prozedur;
  fenster.hInstance = modul;
  fenster.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  fenster.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // The application icon of the executable's resources (id 1), when it has one.
  fenster.hIcon = static_cast<HICON>(
      LoadImageW(modul, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  fenster.lpszClassName = fenster_klasse_.c_str();
  if (!RegisterClassExW(&bote)) return tl::unexpected(letzter_os_fehler());
  // If the second registration fails, the first class is unregistered here, because
  // `klassen_registriert_` is still false and the destructor would skip it.
  if (!RegisterClassExW(&fenster)) {
    auto fehler = letzter_os_fehler();
    UnregisterClassW(bote_klasse_.c_str(), modul);
    return tl::unexpected(fehler);
  }
  klassen_registriert_ = true;

  // A hidden top-level window rather than a message-only one: it receives the taskbar's restart
  // broadcast, can own the tray's popup menu, and the second start finds it with FindWindowW.
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, bote_klasse_.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, modul, this);
  // Passing this as the creation parameter lets `bote_prozedur` find the `WinApp` from
  // `WM_NCCREATE` on.
  if (h == nullptr) return tl::unexpected(letzter_os_fehler());
  bote_ = FensterGriff(h);
  // The result is 0 on failure, which is why `bote_nachricht` checks for nonzero before comparing.
  taskleiste_neu_ = RegisterWindowMessageW(L"TaskbarCreated");

  for (const auto& k : kontext_.fenster) {
    auto f = std::make_unique<WinFenster>(*this, k);
    // Windows already made stay in `fenster_` when a later one fails and are destroyed with the
    // app.
    if (auto r = f->anlegen(fenster_klasse_); !r) {
      return tl::unexpected("Das Fenster \"" + k.label + "\" konnte nicht angelegt werden: " + r.error());
    }
    fenster_.push_back(std::move(f));
  }
  return {};
}

// The view is closed and the trays removed while the messenger window that owns them still exists.
// The windows and the messenger handle go before their classes are unregistered.
WinApp::~WinApp() {
  ansicht_->schliessen();
  trays_entfernen();
  fenster_.clear();
  bote_ = FensterGriff();
  if (klassen_registriert_) {
    HINSTANCE modul = GetModuleHandleW(nullptr);
    UnregisterClassW(fenster_klasse_.c_str(), modul);
    UnregisterClassW(bote_klasse_.c_str(), modul);
  }
}

LRESULT CALLBACK WinApp::bote_prozedur(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* app = reinterpret_cast<WinApp*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  // `WM_NCDESTROY` clears the stored pointer, so no later message reaches the app; the message
  // itself still gets default handling.
  if (app == nullptr || msg == WM_NCDESTROY) {
    if (msg == WM_NCDESTROY) SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    return DefWindowProcW(h, msg, w, l);
  }
  return app->bote_nachricht(h, msg, w, l);
}

LRESULT WinApp::bote_nachricht(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == nachricht_auftrag) {
    auftraege_abarbeiten();
    return 0;
  }
  if (msg == nachricht_tray) {
    // Version 4: event in the low word, icon id in the high word; older: id in wParam, event in lParam.
    if (auto t = tray_mit_uid(HIWORD(l)); t && t->version4()) {
      t->rueckruf(LOWORD(l));
    } else if (auto t0 = tray_mit_uid(static_cast<UINT>(w)); t0 && !t0->version4()) {
      t0->rueckruf(static_cast<UINT>(l));
    }
    return 0;
  }
  // HIWORD 0 marks a menu command. With icon uid 2 and item 5 the command is 0x0205, and 0x0205 >>
  // 8 gives 2. A 16-bit command leaves 8 bits for the uid, hence the limit of 0xFF.
  if (msg == WM_COMMAND && HIWORD(w) == 0) {
    UINT nummer = LOWORD(w);
    if (auto t = tray_mit_uid(nummer >> 8)) t->befehl(nummer);
    return 0;
  }
  if (msg == WM_COPYDATA) {
    const auto* cd = reinterpret_cast<const COPYDATASTRUCT*>(l);
    // FALSE tells the second start the hand-over was not taken, so it keeps retrying until its
    // time limit.
    if (cd == nullptr || cd->dwData != uebergabe_kennung) return FALSE;
    auto uebergabe = uebergabe_lesen(cd->lpData, cd->cbData);
    if (!uebergabe) return FALSE;
    // Answer the second start at once; the callback runs afterwards, outside its SendMessage.
    im_hauptthread([this, u = std::move(*uebergabe)]() mutable {
      if (reg_.zweiter_start) reg_.zweiter_start(*this, std::move(u.first), std::move(u.second));
    });
    return TRUE;
  }
  if (taskleiste_neu_ != 0 && msg == taskleiste_neu_) {
    // After the taskbar restarts, every tray icon must be added again or it stays gone.
    for (auto& t : trays_.alle()) t->neu_anmelden();
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

void WinApp::im_hauptthread(std::function<void()> arbeit) {
  {
    std::lock_guard sperre(auftraege_mutex_);
    auftraege_.push_back(std::move(arbeit));
  }
  // Each item posts one message. One drain runs all queued items, so later messages may find the
  // queue empty, which is harmless.
  PostMessageW(bote_.get(), nachricht_auftrag, 0, 0);
}

void WinApp::auftraege_abarbeiten() {
  std::deque<std::function<void()>> jetzt;
  {
    std::lock_guard sperre(auftraege_mutex_);
    // Swapping lets the work run without the lock held. Work queued while it runs lands in the
    // next batch.
    jetzt.swap(auftraege_);
  }
  for (auto& a : jetzt) a();
}

int WinApp::schleife() {
  // Queued before the loop, so setup runs as the loop's first message. A failing setup prints its
  // error and ends the process with 1.
  im_hauptthread([this] {
    if (!reg_.setup) return;
    if (auto r = reg_.setup(*this); !r) {
      std::fprintf(stderr, "Nimbo Drive konnte nicht starten: %s\n", r.error().c_str());
      beenden(1);
    }
  });
  MSG m{};
  BOOL r;
  // `GetMessageW` returns 0 for `WM_QUIT` and -1 on error, so both end the loop.
  while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // -1 leaves the message unset: the loop ends with the system's reason instead of a made-up code.
  if (r == -1) {
    std::fprintf(stderr, "Nimbo Drive: Nachrichtenschleife: %s\n", letzter_os_fehler().c_str());
    return 1;
  }
  // The wParam of `WM_QUIT` carries the code given to `PostQuitMessage`.
  return static_cast<int>(m.wParam);
}

Fenster* WinApp::fenster(const std::string& label) {
  for (auto& f : fenster_) {
    // Windows without a live handle are skipped.
    if (f->hwnd() != nullptr && f->label() == label) return f.get();
  }
  return nullptr;
}

void WinApp::fenster_ereignis(WinFenster& fenster, FensterEreignis& ereignis) {
  if (reg_.fenster) reg_.fenster(fenster, ereignis);
}

void WinApp::senden(const std::string& ereignis, Json nutzlast) {
  std::lock_guard sperre(ereignisse_mutex_);
  // An empty script means nothing is to run now.
  if (auto skript = ereignisse_.senden(ereignis, nutzlast); !skript.empty()) skript_senden(std::move(skript));
}

void WinApp::skript_senden(std::string skript) {
  im_hauptthread([this, skript = std::move(skript)] { ansicht_->skript_ausfuehren(skript); });
}

void WinApp::seite_nachricht(std::string_view text) {
  bruecke_.nachricht(*this, text, [this](std::string skript) { skript_senden(std::move(skript)); });
}

tl::expected<std::shared_ptr<Tray>, std::string> WinApp::tray_anlegen(TrayVorlage vorlage) {
  // A caller off the main thread blocks until the main thread has run the recursive call, which
  // takes the branch below.
  if (GetCurrentThreadId() != hauptthread_) {
    // The icon belongs to the main thread's messenger window; wait until it has made it.
    auto versprechen = std::make_shared<std::promise<tl::expected<std::shared_ptr<Tray>, std::string>>>();
    auto zukunft = versprechen->get_future();
    im_hauptthread([this, versprechen, vorlage = std::move(vorlage)]() mutable {
      versprechen->set_value(tray_anlegen(std::move(vorlage)));
    });
    return zukunft.get();
  }
  auto t = trays_.anlegen(vorlage.id, [&]() -> tl::expected<std::shared_ptr<WinTray>, std::string> {
    // Menu command numbers carry the icon's number in their high byte.
    const UINT uid = naechste_uid_++;
    if (uid > 0xFF) return tl::unexpected(std::string("Zu viele Tray-Symbole"));
    auto neu = std::make_shared<WinTray>(*this, uid, vorlage);
    if (auto r = neu->anlegen(); !r) return tl::unexpected(r.error());
    return neu;
  });
  if (!t) return tl::unexpected(t.error());
  // Converts the `WinTray` pointer to its base `Tray`.
  return std::shared_ptr<Tray>(*t);
}

tl::expected<std::shared_ptr<Tray>, std::string> WinApp::tray(const std::string& id) {
  return trays_.finden(id).map(
      [](std::shared_ptr<WinTray> t) { return std::shared_ptr<Tray>(std::move(t)); });
}

std::shared_ptr<WinTray> WinApp::tray_mit_uid(UINT uid) {
  return trays_.finden_wenn([uid](const WinTray& t) { return t.uid() == uid; });
}

void WinApp::trays_entfernen() {
  for (auto& t : trays_.entnehmen()) t->entfernen();
}

tl::expected<std::filesystem::path, std::string> WinApp::ordner(Ordner art) {
  // Configuration goes under the roaming folder, and every other kind goes under the local one.
  const KNOWNFOLDERID& id = art == Ordner::konfiguration ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  wchar_t* pfad = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &pfad);
  std::filesystem::path basis;
  if (SUCCEEDED(hr) && pfad != nullptr) basis = pfad;
  // Freed on failure too, since the out pointer may be set or null.
  CoTaskMemFree(pfad);
  if (FAILED(hr)) return tl::unexpected(os_fehler(static_cast<DWORD>(hr)));
  auto ergebnis = basis / breit(kontext_.identitaet.kennung);
  // For kennung "abc", the log folder is the local app data folder, then abc, then logs.
  if (art == Ordner::log) ergebnis /= L"logs";
  return ergebnis;
}

void WinApp::beenden(int code) {
  auto ende = [this, code] {
    ansicht_->schliessen();
    trays_entfernen();
    // Log lines still in memory would be lost: ExitProcess runs no destructors.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(code));
  };
  // A call from another thread returns at once. The process ends when the main thread reaches the
  // queued task, so the view and trays are released on the thread that owns them.
  if (GetCurrentThreadId() == hauptthread_) {
    ende();
  } else {
    im_hauptthread(ende);
  }
}

}  // namespace shell::win
