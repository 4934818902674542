// Stand-in of the WebView2 runtime for the tests (the real one does not run under Wine): a DLL with the
// runtime's export and the loader's two, found by the host through the same rules as the real one. It
// renders nothing. It records what the host did and lets a test play the page's side through the
// exports stellvertreter_*: request an asset, post a web message, start a navigation, end one of the
// runtime's processes.
//
// Its objects are built slot by slot from the tables of webview2_windows.h, whose offsets are checked
// against the slot numbers, and it calls the host's handlers through those tables too, not through the
// host's own C++ declarations.
//
// NIMBO_WEBVIEW2_PROTOKOLL=<file>: the record is also written to that file after each change (for a
// program under test in another process).
// NIMBO_WEBVIEW2_CONTROLLER_FEHLER=<HRESULT in hex>: every controller creation fails with it, reported to
// the host's completion handler as the runtime reports it.

#include <shlwapi.h>

#include <cwchar>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "basis/utf16_windows.h"
#include "shell/webview2_windows.h"

using namespace shell::win::wv2;
using Json = nlohmann::json;

namespace {

// ---- record -------------------------------------------------------------------------------------

Json& protokoll() {
  // Function-local static, so the record exists on first use from any export; every change goes
  // through ablauf, notieren, setzen, the settings slots or stellvertreter_zuruecksetzen, and each
  // of those calls speichern afterwards.
  static Json p = Json::object();
  return p;
}

void speichern() {
  wchar_t datei[MAX_PATH] = {};
  // Without the variable the record lives only in memory and is read through
  // stellvertreter_protokoll.
  if (GetEnvironmentVariableW(L"NIMBO_WEBVIEW2_PROTOKOLL", datei, MAX_PATH) == 0) return;
  // Compact and ASCII-only; bytes that are not valid UTF-8 are replaced instead of making dump
  // throw.
  auto text = protokoll().dump(-1, ' ', true, Json::error_handler_t::replace);
  std::wstring tmp = std::wstring(datei) + L".neu";
  // CREATE_ALWAYS truncates a .neu left from an earlier write; share mode 0 keeps anyone else out
  // while it is written.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
  // A test reading the record at this moment holds it open; the replacement waits for it.
  for (int versuch = 0; versuch < 500; ++versuch) {
    // Up to 500 tries 10 ms apart, about five seconds; if all fail the .neu stays behind and the
    // file keeps the previous record until the next change.
    if (MoveFileExW(tmp.c_str(), datei, MOVEFILE_REPLACE_EXISTING)) return;
    Sleep(10);
  }
}

// One step in the order the host took it, and optionally a value under a key.
void ablauf(const std::string& schritt) {
  // push_back on a key not yet present turns it into an array, so the first step creates "ablauf".
  protokoll()["ablauf"].push_back(schritt);
  speichern();
}
// Appends to a named list; two controller requests, for example, give "controller" a size of 2,
// which is the number the tests compare.
void notieren(const std::string& liste, Json wert) {
  protokoll()[liste].push_back(std::move(wert));
  speichern();
}
// Replaces the value under the key instead of appending.
void setzen(const std::string& schluessel, Json wert) {
  protokoll()[schluessel] = std::move(wert);
  speichern();
}

// A null pointer becomes an empty string, so the record never holds null where a text is expected.
std::string text(LPCWSTR w) { return w != nullptr ? utf16::schmal(w) : std::string(); }

// Out-strings are allocated with CoTaskMemAlloc because the COM caller frees them; the copy
// includes the terminating zero (size + 1). Returns null if the allocation fails.
LPWSTR com_text(const std::string& t) {
  auto w = utf16::breit(t);
  auto* aus = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (aus != nullptr) std::copy(w.c_str(), w.c_str() + w.size() + 1, aus);
  return aus;
}

// ---- later, from the message loop, as the runtime answers ---------------------------------------

std::deque<std::function<void()>>& spaeter_liste() {
  // Deferred actions, run in order on the thread that owns the messenger window.
  static std::deque<std::function<void()>> l;
  return l;
}

// Created once, on the first call, as a message-only window (HWND_MESSAGE) of the calling thread;
// deferred work therefore runs from that thread's message loop, which is where the host expects
// the runtime's completions and events.
HWND bote() {
  static HWND h = [] {
    WNDCLASSW k{};
    k.lpfnWndProc = [](HWND f, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // One WM_APP drains the whole queue, including actions queued while draining; later WM_APP
      // messages then find it empty and do nothing.
      if (m != WM_APP) return DefWindowProcW(f, m, w, l);
      while (!spaeter_liste().empty()) {
        // Taken off the queue before it runs, so an action that queues further actions does not
        // disturb the one running.
        auto a = std::move(spaeter_liste().front());
        spaeter_liste().pop_front();
        a();
      }
      return 0;
    };
    k.hInstance = GetModuleHandleW(nullptr);
    k.lpszClassName = L"nimbo.webview2.stellvertreter";
    RegisterClassW(&k);
    // A zero-sized message-only window that is never shown and only receives posted messages.
    return CreateWindowExW(0, k.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, k.hInstance,
                           nullptr);
  }();
  return h;
}

// The host's call returns first and its handler runs when the loop pumps, as with the real
// runtime; callers hold references on everything the action uses across that gap.
void spaeter(std::function<void()> a) {
  spaeter_liste().push_back(std::move(a));
  PostMessageW(bote(), WM_APP, 0, 0);
}

// ---- objects: a table pointer first, then the reference count --------------------------------------

template <typename Bild>
const Bild& tabelle(void* objekt) {
  // Every object starts with a pointer to its table (Basis::vtbl, or the host's own COM objects),
  // so one cast and two dereferences give the table.
  return **static_cast<const Bild* const*>(objekt);
}
// A null pointer is ignored, as in loslassen.
void festhalten(void* o) {
  if (o != nullptr) tabelle<UnknownBild>(o).AddRef(o);
}
void loslassen(void* o) {
  if (o != nullptr) tabelle<UnknownBild>(o).Release(o);
}

HRESULT __stdcall fehlt(void*) {
  notieren("fehlende_methoden", "aufgerufen");
  return E_NOTIMPL;
}

// Slots the stand-in does not implement answer E_NOTIMPL and are noted.
template <typename Bild>
Bild vervollstaendigt(Bild b) {
  // Reads the table as a plain array of pointers, so a table must consist only of slot pointers
  // for this loop to cover each slot.
  auto** slot = reinterpret_cast<void**>(&b);
  for (std::size_t i = 0; i < sizeof(Bild) / sizeof(void*); ++i)
    if (slot[i] == nullptr) slot[i] = reinterpret_cast<void*>(&fehlt);
  return b;
}

// COM-shaped layout: the table pointer first, then the count, which starts at 1 for the creator;
// iid is the one interface answered beside IUnknown, and loeschen deletes the concrete type, since
// Basis has no virtual destructor.
struct Basis {
  const void* vtbl;
  std::atomic<ULONG> zaehler{1};
  const IID* iid;
  void (*loeschen)(Basis*);
};

// Answers only IUnknown and the object's own interface; a null out-pointer gives E_POINTER before
// anything is touched.
HRESULT __stdcall qi(void* s, REFIID iid, void** aus) {
  auto* b = static_cast<Basis*>(s);
  if (aus == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *b->iid)) {
    // A successful query hands out a new reference that the caller must release.
    ++b->zaehler;
    *aus = s;
    return S_OK;
  }
  *aus = nullptr;
  return E_NOINTERFACE;
}
ULONG __stdcall addref(void* s) { return ++static_cast<Basis*>(s)->zaehler; }
ULONG __stdcall release(void* s) {
  auto* b = static_cast<Basis*>(s);
  // When the count reaches 0 the object is deleted through loeschen; the local n is returned
  // because b must not be touched afterwards.
  ULONG n = --b->zaehler;
  if (n == 0) b->loeschen(b);
  return n;
}
// The three IUnknown slots shared by every table here.
constexpr UnknownBild unknown{qi, addref, release};

// The new object's single reference belongs to the caller, who must hand it on or release it; the
// lambda captures nothing, so it converts to the plain function pointer loeschen expects.
template <typename T, typename Schnittstelle>
T* neu(const void* vtbl) {
  auto* o = new T();
  o->vtbl = vtbl;
  o->iid = &Schnittstelle::iid;
  o->loeschen = [](Basis* b) { delete static_cast<T*>(b); };
  return o;
}

// ---- the runtime's side ------------------------------------------------------------------------

struct Antwort : Basis {
  // Filled by CreateWebResourceResponse from the host's arguments, with the body copied out of the
  // stream.
  int status = 0;
  std::string grund, kopf, inhalt;
};
// A response needs only the IUnknown slots; its values are read straight from the struct by
// stellvertreter_anfrage.
const UnknownBild antwort_bild = unknown;

struct Anfrage : Basis {
  std::string uri;
};
// Each get_Uri call hands out a fresh copy that the host frees.
const WebResourceRequestBild anfrage_bild = vervollstaendigt(
    WebResourceRequestBild{.unknown = unknown, .get_Uri = [](void* s, LPWSTR* uri) -> HRESULT {
                             *uri = com_text(static_cast<Anfrage*>(s)->uri);
                             return S_OK;
                           }});

struct RessourcenArgs : Basis {
  // Each pointer holds one reference; antwort stays null until a handler puts a response, which is
  // how stellvertreter_anfrage tells whether anyone answered.
  Anfrage* anfrage = nullptr;
  Antwort* antwort = nullptr;
};
const WebResourceRequestedEventArgsBild ressourcen_args_bild = vervollstaendigt(
    WebResourceRequestedEventArgsBild{.unknown = unknown,
                                      .get_Request = [](void* s, WebResourceRequest** a) -> HRESULT {
                                        auto* self = static_cast<RessourcenArgs*>(s);
                                        // COM getters return an added reference; the host releases
                                        // it.
                                        festhalten(self->anfrage);
                                        *a = reinterpret_cast<WebResourceRequest*>(self->anfrage);
                                        return S_OK;
                                      },
                                      .get_Response = [](void* s, WebResourceResponse** a) -> HRESULT {
                                        auto* self = static_cast<RessourcenArgs*>(s);
                                        festhalten(self->antwort);
                                        *a = reinterpret_cast<WebResourceResponse*>(self->antwort);
                                        return S_OK;
                                      },
                                      .put_Response = [](void* s, WebResourceResponse* a) -> HRESULT {
                                        auto* self = static_cast<RessourcenArgs*>(s);
                                        // The new response is held before the old one is released,
                                        // so putting the same response twice does not delete it in
                                        // between.
                                        festhalten(a);
                                        loslassen(self->antwort);
                                        self->antwort = reinterpret_cast<Antwort*>(a);
                                        return S_OK;
                                      }});

struct NachrichtArgs : Basis {
  std::string quelle, text;
};
// get_WebMessageAsJson gives the text as a JSON string literal (text hi becomes "hi", quotes
// included), while TryGetWebMessageAsString gives it unquoted.
const WebMessageReceivedEventArgsBild nachricht_args_bild = vervollstaendigt(
    WebMessageReceivedEventArgsBild{.unknown = unknown,
                                    .get_Source = [](void* s, LPWSTR* q) -> HRESULT {
                                      *q = com_text(static_cast<NachrichtArgs*>(s)->quelle);
                                      return S_OK;
                                    },
                                    .get_WebMessageAsJson = [](void* s, LPWSTR* j) -> HRESULT {
                                      *j = com_text(Json(static_cast<NachrichtArgs*>(s)->text).dump());
                                      return S_OK;
                                    },
                                    .TryGetWebMessageAsString = [](void* s, LPWSTR* t) -> HRESULT {
                                      *t = com_text(static_cast<NachrichtArgs*>(s)->text);
                                      return S_OK;
                                    }});

struct NavigationArgs : Basis {
  std::string uri;
  // Written by any handler through put_Cancel; navigieren reads it once all handlers have run, so
  // the last value put counts.
  BOOL abbrechen = FALSE;
};
const NavigationStartingEventArgsBild navigation_args_bild =
    vervollstaendigt(NavigationStartingEventArgsBild{.unknown = unknown,
                                                     .get_Uri = [](void* s, LPWSTR* u) -> HRESULT {
                                                       *u = com_text(static_cast<NavigationArgs*>(s)->uri);
                                                       return S_OK;
                                                     },
                                                     .get_IsUserInitiated = nullptr,
                                                     .get_IsRedirected = nullptr,
                                                     .get_RequestHeaders = nullptr,
                                                     .get_Cancel = [](void* s, BOOL* a) -> HRESULT {
                                                       *a = static_cast<NavigationArgs*>(s)->abbrechen;
                                                       return S_OK;
                                                     },
                                                     .put_Cancel = [](void* s, BOOL a) -> HRESULT {
                                                       static_cast<NavigationArgs*>(s)->abbrechen = a;
                                                       return S_OK;
                                                     }});

struct AusfallArgs : Basis {
  int art = 0;
};
// Hands the host the process kind passed to stellvertreter_prozess_ende.
const ProcessFailedEventArgsBild ausfall_args_bild = vervollstaendigt(
    ProcessFailedEventArgsBild{.unknown = unknown, .get_ProcessFailedKind = [](void* s, int* art) -> HRESULT {
                                 *art = static_cast<AusfallArgs*>(s)->art;
                                 return S_OK;
                               }});

// The objects of a browser process that has ended answer every call with an error.
constexpr HRESULT tot_fehler = RPC_E_DISCONNECTED;

// Shared by pointer among all views made from this environment, so one flag makes all of them dead
// at once.
struct Umgebung : Basis {
  bool tot = false;
};

struct Einstellungen : Basis {};
// Values live in the record under "einstellungen", not in the object, so every settings object
// reads the same values; a value never put reads as TRUE.
#define NIMBO_EINSTELLUNG(feld, name)                                    \
  .get_##feld = [](void*, BOOL* an) -> HRESULT {                         \
    *an = protokoll()["einstellungen"].value(name, true) ? TRUE : FALSE; \
    return S_OK;                                                         \
  },                                                                     \
  .put_##feld = [](void*, BOOL an) -> HRESULT {                          \
    protokoll()["einstellungen"][name] = an != FALSE;                    \
    speichern();                                                         \
    return S_OK;                                                         \
  }
// Six settings, each stored in the record under its own short key.
const SettingsBild einstellungen_bild =
    vervollstaendigt(SettingsBild{.unknown = unknown,
                                  NIMBO_EINSTELLUNG(IsScriptEnabled, "skript"),
                                  NIMBO_EINSTELLUNG(IsWebMessageEnabled, "nachrichten"),
                                  NIMBO_EINSTELLUNG(AreDefaultScriptDialogsEnabled, "dialoge"),
                                  NIMBO_EINSTELLUNG(IsStatusBarEnabled, "statusleiste"),
                                  NIMBO_EINSTELLUNG(AreDevToolsEnabled, "entwicklerwerkzeuge"),
                                  NIMBO_EINSTELLUNG(AreDefaultContextMenusEnabled, "kontextmenue")});
#undef NIMBO_EINSTELLUNG

// The web view of the last controller made; the test's page acts on it.
struct Ansicht : Basis {
  // Handler lists, one reference per entry; the token handed back for an entry is its 1-based
  // position.
  std::vector<void*> navigation, rahmen_navigation, nachrichten, ressourcen, ausfall;
  std::vector<std::pair<std::string, int>> filter;
  std::string quelle;
  bool geschlossen = false;
  Umgebung* umgebung = nullptr;  // holds a reference
  // Releases the environment reference that controller creation passed to this view.
  ~Ansicht() { loslassen(umgebung); }
  // Valid only once umgebung is set, which controller creation does right after making the view.
  bool tot() const { return umgebung->tot; }
  // Used by Close: after it, queued navigations and the stellvertreter_* exports find no handler
  // to call.
  void alle_loslassen() {
    for (auto* l : {&navigation, &rahmen_navigation, &nachrichten, &ressourcen, &ausfall}) {
      for (void* h : *l) loslassen(h);
      l->clear();
    }
  }
};
// Holds its own reference and is replaced by each new controller.
Ansicht* aktuelle = nullptr;

// Null handler or token gives E_POINTER; otherwise the token is the list size after the push, so
// the third handler added gets 3. The remove slots answer E_NOTIMPL, so tokens are never reused.
HRESULT handler_merken(std::vector<void*>& liste, void* h, Tok* tok, const char* was) {
  if (h == nullptr || tok == nullptr) return E_POINTER;
  festhalten(h);
  liste.push_back(h);
  tok->value = static_cast<INT64>(liste.size());
  ablauf(was);
  return S_OK;
}

// Runs the navigation handlers; true when one cancelled.
bool navigieren(Ansicht* a, const std::string& uri, bool rahmen) {
  // All handlers of the chosen list see the same args object, so they also see each other's
  // put_Cancel.
  auto* args = neu<NavigationArgs, NavigationStartingEventArgs>(&navigation_args_bild);
  args->uri = uri;
  for (void* h : rahmen ? a->rahmen_navigation : a->navigation)
    tabelle<NavigationStartingEventHandlerBild>(h).Invoke(
        h, reinterpret_cast<WebView*>(a), reinterpret_cast<NavigationStartingEventArgs*>(args));
  bool abgebrochen = args->abbrechen != FALSE;
  loslassen(args);
  notieren("navigationen", Json{{"uri", uri}, {"rahmen", rahmen}, {"abgebrochen", abgebrochen}});
  // Only a top-level navigation that was not cancelled becomes the source that get_Source returns
  // and Reload loads again.
  if (!abgebrochen && !rahmen) a->quelle = uri;
  return abgebrochen;
}

const WebViewBild ansicht_bild = vervollstaendigt(WebViewBild{
    .unknown = unknown,
    .get_Settings = [](void*, Settings** e) -> HRESULT {
      *e = reinterpret_cast<Settings*>(neu<Einstellungen, Settings>(&einstellungen_bild));
      return S_OK;
    },
    .get_Source = [](void* s, LPWSTR* u) -> HRESULT {
      *u = com_text(static_cast<Ansicht*>(s)->quelle);
      return S_OK;
    },
    .Navigate = [](void* s, LPCWSTR uri) -> HRESULT {
      // Returns S_OK at once and runs the handlers later from the loop; a dead environment answers
      // with tot_fehler and records nothing.
      auto* a = static_cast<Ansicht*>(s);
      if (a->tot()) return tot_fehler;
      ablauf("Navigate " + text(uri));
      // Held until the deferred navigation has run, so the view outlives a Release by the host in
      // between; a view closed by then runs no handlers.
      festhalten(a);
      spaeter([a, u = text(uri)] {
        if (!a->geschlossen) navigieren(a, u, false);
        loslassen(a);
      });
      return S_OK;
    },
    .NavigateToString = nullptr,
    .add_NavigationStarting = [](void* s, NavigationStartingEventHandler* h, Tok* t) -> HRESULT {
      return handler_merken(static_cast<Ansicht*>(s)->navigation, h, t, "add_NavigationStarting");
    },
    .remove_NavigationStarting = nullptr,
    .add_ContentLoading = nullptr,
    .remove_ContentLoading = nullptr,
    .add_SourceChanged = nullptr,
    .remove_SourceChanged = nullptr,
    .add_HistoryChanged = nullptr,
    .remove_HistoryChanged = nullptr,
    .add_NavigationCompleted = nullptr,
    .remove_NavigationCompleted = nullptr,
    .add_FrameNavigationStarting = [](void* s, NavigationStartingEventHandler* h, Tok* t) -> HRESULT {
      return handler_merken(static_cast<Ansicht*>(s)->rahmen_navigation, h, t, "add_FrameNavigationStarting");
    },
    .remove_FrameNavigationStarting = nullptr,
    .add_FrameNavigationCompleted = nullptr,
    .remove_FrameNavigationCompleted = nullptr,
    .add_ScriptDialogOpening = nullptr,
    .remove_ScriptDialogOpening = nullptr,
    .add_PermissionRequested = nullptr,
    .remove_PermissionRequested = nullptr,
    .add_ProcessFailed = [](void* s, ProcessFailedEventHandler* h, Tok* t) -> HRESULT {
      return handler_merken(static_cast<Ansicht*>(s)->ausfall, h, t, "add_ProcessFailed");
    },
    .remove_ProcessFailed = nullptr,
    .AddScriptToExecuteOnDocumentCreated = [](void*, LPCWSTR skript,
                                              AddScriptCompletedHandler* h) -> HRESULT {
      // Every script is recorded; the completion reports S_OK with the id "1" later, from the
      // loop.
      ablauf("AddScriptToExecuteOnDocumentCreated");
      notieren("skripte_vor_dokument", text(skript));
      if (h != nullptr) {
        festhalten(h);
        spaeter([h] {
          tabelle<AddScriptCompletedHandlerBild>(h).Invoke(h, S_OK, L"1");
          loslassen(h);
        });
      }
      return S_OK;
    },
    .RemoveScriptToExecuteOnDocumentCreated = nullptr,
    .ExecuteScript = [](void* s, LPCWSTR skript, ExecuteScriptCompletedHandler* h) -> HRESULT {
      // Recorded, then completed later with the JSON result "null".
      if (static_cast<Ansicht*>(s)->tot()) return tot_fehler;
      notieren("ausgefuehrt", text(skript));
      if (h != nullptr) {
        festhalten(h);
        spaeter([h] {
          tabelle<ExecuteScriptCompletedHandlerBild>(h).Invoke(h, S_OK, L"null");
          loslassen(h);
        });
      }
      return S_OK;
    },
    .CapturePreview = nullptr,
    // A new render process loads the document again: a navigation like any other.
    .Reload = [](void* s) -> HRESULT {
      // Navigates again to the current source; before any top-level navigation that source is an
      // empty string.
      auto* a = static_cast<Ansicht*>(s);
      if (a->tot()) return tot_fehler;
      ablauf("Reload");
      festhalten(a);
      spaeter([a] {
        if (!a->geschlossen) navigieren(a, a->quelle, false);
        loslassen(a);
      });
      return S_OK;
    },
    .PostWebMessageAsJson = nullptr,
    .PostWebMessageAsString = nullptr,
    .add_WebMessageReceived = [](void* s, WebMessageReceivedEventHandler* h, Tok* t) -> HRESULT {
      return handler_merken(static_cast<Ansicht*>(s)->nachrichten, h, t, "add_WebMessageReceived");
    },
    .remove_WebMessageReceived = nullptr,
    .CallDevToolsProtocolMethod = nullptr,
    .get_BrowserProcessId = nullptr,
    .get_CanGoBack = nullptr,
    .get_CanGoForward = nullptr,
    .GoBack = nullptr,
    .GoForward = nullptr,
    .GetDevToolsProtocolEventReceiver = nullptr,
    .Stop = nullptr,
    .add_NewWindowRequested = nullptr,
    .remove_NewWindowRequested = nullptr,
    .add_DocumentTitleChanged = nullptr,
    .remove_DocumentTitleChanged = nullptr,
    .get_DocumentTitle = nullptr,
    .AddHostObjectToScript = nullptr,
    .RemoveHostObjectFromScript = nullptr,
    .OpenDevToolsWindow = nullptr,
    .add_ContainsFullScreenElementChanged = nullptr,
    .remove_ContainsFullScreenElementChanged = nullptr,
    .get_ContainsFullScreenElement = nullptr,
    .add_WebResourceRequested = [](void* s, WebResourceRequestedEventHandler* h, Tok* t) -> HRESULT {
      return handler_merken(static_cast<Ansicht*>(s)->ressourcen, h, t, "add_WebResourceRequested");
    },
    .remove_WebResourceRequested = nullptr,
    .AddWebResourceRequestedFilter = [](void* s, LPCWSTR muster, int art) -> HRESULT {
      // The context kind is stored and recorded but plays no part in matching, which looks at the
      // pattern only.
      static_cast<Ansicht*>(s)->filter.emplace_back(text(muster), art);
      notieren("filter", Json{text(muster), art});
      return S_OK;
    },
    .RemoveWebResourceRequestedFilter = nullptr});

struct Steuerung : Basis {
  Ansicht* ansicht = nullptr;
};
// Recorded as [left, top, right, bottom].
Json rechteck(const RECT& r) { return Json{r.left, r.top, r.right, r.bottom}; }

const ControllerBild controller_bild =
    vervollstaendigt(ControllerBild{.unknown = unknown,
                                    .get_IsVisible = [](void*, BOOL* v) -> HRESULT {
                                      *v = protokoll().value("sichtbar", false) ? TRUE : FALSE;
                                      return S_OK;
                                    },
                                    .put_IsVisible = [](void*, BOOL v) -> HRESULT {
                                      setzen("sichtbar", v != FALSE);
                                      ablauf(v ? "put_IsVisible TRUE" : "put_IsVisible FALSE");
                                      return S_OK;
                                    },
                                    .get_Bounds = nullptr,
                                    .put_Bounds = [](void*, RECT r) -> HRESULT {
                                      notieren("grenzen", rechteck(r));
                                      return S_OK;
                                    },
                                    .get_ZoomFactor = nullptr,
                                    .put_ZoomFactor = nullptr,
                                    .add_ZoomFactorChanged = nullptr,
                                    .remove_ZoomFactorChanged = nullptr,
                                    .SetBoundsAndZoomFactor = nullptr,
                                    .MoveFocus = [](void*, int) -> HRESULT {
                                      // Counts the calls in "fokus"; the direction is not looked
                                      // at.
                                      setzen("fokus", protokoll().value("fokus", 0) + 1);
                                      return S_OK;
                                    },
                                    .add_MoveFocusRequested = nullptr,
                                    .remove_MoveFocusRequested = nullptr,
                                    .add_GotFocus = nullptr,
                                    .remove_GotFocus = nullptr,
                                    .add_LostFocus = nullptr,
                                    .remove_LostFocus = nullptr,
                                    .add_AcceleratorKeyPressed = nullptr,
                                    .remove_AcceleratorKeyPressed = nullptr,
                                    .get_ParentWindow = nullptr,
                                    .put_ParentWindow = nullptr,
                                    .NotifyParentWindowPositionChanged = [](void*) -> HRESULT {
                                      // Counts parent-moved notifications in "bewegt".
                                      setzen("bewegt", protokoll().value("bewegt", 0) + 1);
                                      return S_OK;
                                    },
                                    .Close = [](void* s) -> HRESULT {
                                      // Marks the view closed and drops its handlers; the view
                                      // itself stays alive while references remain, and the
                                      // stellvertreter_* exports return -1 for it from then on.
                                      auto* a = static_cast<Steuerung*>(s)->ansicht;
                                      a->geschlossen = true;
                                      a->alle_loslassen();
                                      ablauf("Close");
                                      return S_OK;
                                    },
                                    .get_CoreWebView2 = [](void* s, WebView** w) -> HRESULT {
                                      // Adds a reference for the host, as a COM getter must.
                                      auto* a = static_cast<Steuerung*>(s)->ansicht;
                                      festhalten(a);
                                      *w = reinterpret_cast<WebView*>(a);
                                      return S_OK;
                                    }});

// Seeks to the start so a stream left at its end is still copied whole, then reads 4096-byte
// chunks until a read yields no bytes or fails; a null stream gives an empty body.
std::string strom_lesen(IStream* strom) {
  std::string aus;
  if (strom == nullptr) return aus;
  LARGE_INTEGER null{};
  strom->Seek(null, STREAM_SEEK_SET, nullptr);
  char puffer[4096];
  ULONG n = 0;
  while (SUCCEEDED(strom->Read(puffer, sizeof puffer, &n)) && n > 0) aus.append(puffer, n);
  return aus;
}

// NIMBO_WEBVIEW2_CONTROLLER_FEHLER, or S_OK.
HRESULT controller_fehler() {
  // Read as hex with wcstoul: "80004005" gives 0x80004005, a failing HRESULT; a value without the
  // failure bit, such as "0", counts as success and the controller is made.
  wchar_t wert[16] = {};
  if (GetEnvironmentVariableW(L"NIMBO_WEBVIEW2_CONTROLLER_FEHLER", wert, 16) == 0) return S_OK;
  return static_cast<HRESULT>(wcstoul(wert, nullptr, 16));
}

const EnvironmentBild umgebung_bild = vervollstaendigt(EnvironmentBild{
    .unknown = unknown,
    .CreateCoreWebView2Controller = [](void* s, HWND eltern, ControllerCompletedHandler* h) -> HRESULT {
      // The handler is required; a dead environment refuses the request before anything is
      // recorded.
      if (h == nullptr) return E_POINTER;
      auto* u = static_cast<Umgebung*>(s);
      if (u->tot) return tot_fehler;
      // The parent window is recorded as a number, so a test can count requests and see which
      // window asked.
      notieren("controller", Json{{"fenster", reinterpret_cast<std::uintptr_t>(eltern)}});
      ablauf("CreateCoreWebView2Controller");
      // Handler and environment are held until the deferred answer has run.
      festhalten(h);
      festhalten(u);
      spaeter([h, u] {
        // The variable is read when the answer runs, not at the request; a failure reaches the
        // handler with a null controller and nothing is made.
        if (HRESULT fehler = controller_fehler(); FAILED(fehler)) {
          tabelle<ControllerCompletedHandlerBild>(h).Invoke(h, fehler, nullptr);
          loslassen(u);
          loslassen(h);
          return;
        }
        // Both start with one reference; the view's belongs to the controller's field and aktuelle
        // takes one more of its own.
        auto* st = neu<Steuerung, Controller>(&controller_bild);
        st->ansicht = neu<Ansicht, WebView>(&ansicht_bild);
        // The environment reference taken at the request passes to the view, whose destructor
        // releases it; the failure path releases it directly instead.
        st->ansicht->umgebung = u;
        // The stand-in keeps the last view for the test's page.
        if (aktuelle) loslassen(aktuelle);
        aktuelle = st->ansicht;
        festhalten(aktuelle);
        tabelle<ControllerCompletedHandlerBild>(h).Invoke(h, S_OK, reinterpret_cast<Controller*>(st));
        // After Invoke the host keeps the controller only through the reference it added itself.
        loslassen(st);
        loslassen(h);
      });
      return S_OK;
    },
    .CreateWebResourceResponse = [](void*, IStream* inhalt, int status, LPCWSTR grund, LPCWSTR kopf,
                                    WebResourceResponse** aus) -> HRESULT {
      // The response's single reference goes to the host through aus.
      auto* a = neu<Antwort, WebResourceResponse>(&antwort_bild);
      a->status = status;
      a->grund = text(grund);
      a->kopf = text(kopf);
      a->inhalt = strom_lesen(inhalt);
      *aus = reinterpret_cast<WebResourceResponse*>(a);
      return S_OK;
    }});

// Shared by both creation exports; the call is recorded under "umgebungen", so one environment per
// start shows as a list of size 1.
HRESULT umgebung_erzeugen(Json wie, EnvironmentCompletedHandler* h) {
  if (h == nullptr) return E_POINTER;
  notieren("umgebungen", std::move(wie));
  ablauf("Umgebung");
  // The real runtime asks our handler for its interface here.
  void* gefragt = nullptr;
  // The reference added by this query is the one kept for the deferred call and released after
  // Invoke; a handler that refuses the interface gets E_NOINTERFACE and no environment.
  if (FAILED(tabelle<UnknownBild>(h).QueryInterface(h, EnvironmentCompletedHandler::iid, &gefragt)))
    return E_NOINTERFACE;
  spaeter([h = gefragt] {
    // The environment starts with one reference, released after Invoke, so it lives on only
    // through what the host holds.
    auto* u = neu<Umgebung, Environment>(&umgebung_bild);
    tabelle<EnvironmentCompletedHandlerBild>(h).Invoke(h, S_OK, reinterpret_cast<Environment*>(u));
    loslassen(u);
    loslassen(h);
  });
  return S_OK;
}

bool passt(const std::string& muster, const std::string& uri) {
  if (!muster.empty() && muster.back() == '*') return uri.rfind(muster.substr(0, muster.size() - 1), 0) == 0;
  return muster == uri;
}

// Body of the last answered request, kept until the next stellvertreter_anfrage clears it.
std::string& letzter_inhalt() {
  static std::string s;
  return s;
}

// Returns a pointer into one static string, valid until the next export that answers with text;
// the caller copies it before calling again.
const char* zurueck(const Json& j) {
  static std::string s;
  s = j.dump(-1, ' ', true, Json::error_handler_t::replace);
  return s.c_str();
}

}  // namespace

// ---- the runtime's export and the loader's ------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT
    __stdcall CreateWebViewEnvironmentWithOptionsInternal(bool laufende_pruefen, int laufzeit_art,
                                                          PCWSTR daten, IUnknown* optionen,
                                                          EnvironmentCompletedHandler* h) {
  // The runtime's own entry point: its arguments are recorded as given, under "weg":
  // "eingebettet".
  return umgebung_erzeugen(Json{{"weg", "eingebettet"},
                                {"laufende_pruefen", laufende_pruefen},
                                {"laufzeit_art", laufzeit_art},
                                {"daten", text(daten)},
                                {"optionen", optionen != nullptr}},
                           h);
}

extern "C" __declspec(dllexport) HRESULT
    __stdcall CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser, PCWSTR daten, IUnknown* optionen,
                                                       EnvironmentCompletedHandler* h) {
  // The loader's entry point, recorded under "weg": "lader" with the browser folder it was given.
  return umgebung_erzeugen(Json{{"weg", "lader"},
                                {"browser", text(browser)},
                                {"daten", text(daten)},
                                {"optionen", optionen != nullptr}},
                           h);
}

// NIMBO_WEBVIEW2_OHNE_LAUFZEIT=1 plays a loader that finds no runtime.
extern "C" __declspec(dllexport) HRESULT
    __stdcall GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // The out-pointer is set to null first, so it is null on every failure.
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  wchar_t wert[4] = {};
  // Any non-empty value counts, even a long one: with the four-character buffer too small, the
  // call returns the needed size, which is still above 0.
  if (GetEnvironmentVariableW(L"NIMBO_WEBVIEW2_OHNE_LAUFZEIT", wert, 4) > 0)
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = com_text("0.0.0.0 stellvertreter");
  return S_OK;
}

// ---- the test's page ---------------------------------------------------------------------------

extern "C" __declspec(dllexport) const char* stellvertreter_protokoll() { return zurueck(protokoll()); }

// Empties the record and, with the variable set, writes {} to the file.
extern "C" __declspec(dllexport) void stellvertreter_zuruecksetzen() {
  protokoll() = Json::object();
  speichern();
}

// The page requests a URI: the handlers run when a filter matches. Answer: whether one answered, and
// status, reason and headers; the body through stellvertreter_inhalt.
extern "C" __declspec(dllexport) const char* stellvertreter_anfrage(const char* uri) {
  // Cleared first, so a request nobody answers leaves no body from an earlier one.
  letzter_inhalt().clear();
  if (aktuelle == nullptr || aktuelle->geschlossen) return zurueck(Json{{"fehler", "keine Ansicht"}});
  bool gefiltert = false;
  // The request reaches the handlers when any filter matches, whatever its context kind.
  for (const auto& [muster, art] : aktuelle->filter) gefiltert = gefiltert || passt(muster, uri);
  if (!gefiltert) return zurueck(Json{{"beantwortet", false}, {"gefiltert", false}});
  auto* args = neu<RessourcenArgs, WebResourceRequestedEventArgs>(&ressourcen_args_bild);
  args->anfrage = neu<Anfrage, WebResourceRequest>(&anfrage_bild);
  args->anfrage->uri = uri;
  // Every handler runs with the same args; the response put last is the one reported.
  for (void* h : aktuelle->ressourcen)
    tabelle<WebResourceRequestedEventHandlerBild>(h).Invoke(
        h, reinterpret_cast<WebView*>(aktuelle), reinterpret_cast<WebResourceRequestedEventArgs*>(args));
  // "gefiltert" true with "beantwortet" false means a filter matched but no handler put a
  // response.
  Json j{{"beantwortet", args->antwort != nullptr}, {"gefiltert", true}};
  if (args->antwort != nullptr) {
    j["status"] = args->antwort->status;
    j["grund"] = args->antwort->grund;
    j["kopf"] = args->antwort->kopf;
    letzter_inhalt() = args->antwort->inhalt;
  }
  // The request and any response are released; the args object is then freed directly.
  loslassen(args->anfrage);
  loslassen(args->antwort);
  delete args;
  return zurueck(j);
}

// The body may hold zero bytes, so the length comes back separately; the pointer stays valid until
// the next stellvertreter_anfrage.
extern "C" __declspec(dllexport) std::size_t stellvertreter_inhalt(const char** daten) {
  *daten = letzter_inhalt().data();
  return letzter_inhalt().size();
}

// The page posts a text; the document's address is the message's source. Returns the handlers called.
extern "C" __declspec(dllexport) int stellvertreter_nachricht(const char* quelle, const char* text_) {
  // -1 tells "no open view" apart from an open view with no handlers (0).
  if (aktuelle == nullptr || aktuelle->geschlossen) return -1;
  auto* args = neu<NachrichtArgs, WebMessageReceivedEventArgs>(&nachricht_args_bild);
  // Both texts must be non-null, since they are turned into std::string.
  args->quelle = quelle;
  args->text = text_;
  int n = 0;
  // Every registered handler is called, and the return value counts them.
  for (void* h : aktuelle->nachrichten) {
    tabelle<WebMessageReceivedEventHandlerBild>(h).Invoke(
        h, reinterpret_cast<WebView*>(aktuelle), reinterpret_cast<WebMessageReceivedEventArgs*>(args));
    ++n;
  }
  loslassen(args);
  return n;
}

// A navigation starts (a link, a script, a frame): 1 when the host cancelled it, 0 when not, -1 without
// a view.
extern "C" __declspec(dllexport) int stellvertreter_navigation(const char* uri, int rahmen) {
  // A non-zero rahmen runs the frame handlers instead of the top-level ones; only a top-level
  // navigation moves the source.
  if (aktuelle == nullptr || aktuelle->geschlossen) return -1;
  return navigieren(aktuelle, uri, rahmen != 0) ? 1 : 0;
}

// A process of the runtime ends (COREWEBVIEW2_PROCESS_FAILED_KIND art) and the runtime raises
// ProcessFailed on the current view. With the browser process (0) its environment and everything made
// from it is dead from now on. Returns the handlers called, -1 without a view.
extern "C" __declspec(dllexport) int stellvertreter_prozess_ende(int art) {
  // Kept in a local so the view handled stays the same even if a handler causes aktuelle to
  // change.
  auto* a = aktuelle;
  if (a == nullptr || a->geschlossen) return -1;
  notieren("prozess_ende", art);
  // Kind 0 kills the environment: Navigate, Reload, ExecuteScript and CreateCoreWebView2Controller
  // then answer RPC_E_DISCONNECTED for every view made from it.
  if (art == 0) a->umgebung->tot = true;
  auto* args = neu<AusfallArgs, ProcessFailedEventArgs>(&ausfall_args_bild);
  args->art = art;
  // Held while they run: a handler may close the view.
  festhalten(a);
  // A copy, because a handler that calls Close empties a->ausfall while this loop runs; the extra
  // references keep the copied handlers alive until the loop ends.
  auto handler = a->ausfall;
  for (void* h : handler) festhalten(h);
  for (void* h : handler)
    tabelle<ProcessFailedEventHandlerBild>(h).Invoke(h, reinterpret_cast<WebView*>(a),
                                                     reinterpret_cast<ProcessFailedEventArgs*>(args));
  for (void* h : handler) loslassen(h);
  loslassen(args);
  loslassen(a);
  // Counted from the copy, so the number equals the handlers called even when one of them closed
  // the view.
  return static_cast<int>(handler.size());
}
