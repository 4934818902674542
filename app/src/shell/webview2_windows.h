/*
 * Declares the WebView2 COM interfaces the page host uses, each from one macro list in two forms:
 * a pure-virtual struct deriving from IUnknown and a parallel "Bild" struct of function pointers
 * that take the object as an explicit first argument. Because one list drives both forms,
 * declaration order fixes the slot order of each, and static_asserts pin chosen methods to their
 * slot numbers. Com owns one counted reference to any of these interfaces. rueckruf wraps a
 * callable in a Rueckruf handler object that the runtime can query, call and release. Constants
 * and function-pointer types cover the enum values and loader exports that the host passes.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces that the page host calls, and nothing more.
// Each interface lists its methods once, in slot order, with every earlier slot, so that the
// compiler's vtable (declaration order, no virtual destructor) matches the runtime's. The same list
// also gives a plain table of function pointers ("Bild"), whose member offsets are checked at compile
// time against the slot numbers below; the test stand-in of the runtime builds its objects from
// these tables.

#include <windows.h>
// After windows.h, whose types they need.
#include <eventtoken.h>
#include <objidl.h>

#include <atomic>
#include <cstddef>
#include <utility>

namespace shell::win::wv2 {

using Tok = EventRegistrationToken;

// clang-format off
#define NIMBO_WV2_METHODE(name, ...) virtual HRESULT __stdcall name(__VA_ARGS__) = 0;
// The pointer form adds the object as a leading void* argument, which is how a __stdcall COM
// method receives its this; __VA_OPT__ drops the comma for methods without arguments, such as
// Reload or Close.
#define NIMBO_WV2_ZEIGER(name, ...) HRESULT(__stdcall* name)(void* selbst __VA_OPT__(,) __VA_ARGS__);
// clang-format on

struct Environment;
// Declared ahead because the method lists refer to each other's interfaces: Controller's
// get_CoreWebView2 yields a WebView, and WebView's get_Settings yields a Settings.
struct Controller;
struct WebView;
struct Settings;
struct WebResourceRequestedEventArgs;
struct WebResourceRequest;
struct WebResourceResponse;
struct WebMessageReceivedEventArgs;
struct NavigationStartingEventArgs;
struct ProcessFailedEventArgs;
// These handler interfaces are implemented on this side through Rueckruf, each with its single
// Invoke in slot 3.
struct EnvironmentCompletedHandler;
struct ControllerCompletedHandler;
struct WebMessageReceivedEventHandler;
struct WebResourceRequestedEventHandler;
struct NavigationStartingEventHandler;
struct ProcessFailedEventHandler;
struct AddScriptCompletedHandler;
struct ExecuteScriptCompletedHandler;

// Slots 0-2 of every interface.
struct UnknownBild {
  // Same order as IUnknown's own vtable (QueryInterface, AddRef, Release in slots 0, 1, 2). Every
  // Bild starts with this block, so the first method of each list lands in slot 3.
  HRESULT(__stdcall* QueryInterface)(void* selbst, REFIID iid, void** aus);
  ULONG(__stdcall* AddRef)(void* selbst);
  ULONG(__stdcall* Release)(void* selbst);
};

// Handlers of events we do not register take this place.
using Fremd = IUnknown;

// clang-format off
#define NIMBO_WV2_ENVIRONMENT(M)                                                                   \
  M(CreateCoreWebView2Controller, HWND eltern, ControllerCompletedHandler* fertig)                 \
  M(CreateWebResourceResponse, IStream* inhalt, int status, LPCWSTR grund, LPCWSTR kopf,           \
    WebResourceResponse** antwort)

// Every Controller method up to get_CoreWebView2 is listed, in order, because leaving one out
// would shift all later slots; the 23 entries put get_CoreWebView2 at slot 3 + 22 = 25.
#define NIMBO_WV2_CONTROLLER(M)                                                                    \
  M(get_IsVisible, BOOL* sichtbar)                                                                 \
  M(put_IsVisible, BOOL sichtbar)                                                                  \
  M(get_Bounds, RECT* grenzen)                                                                     \
  M(put_Bounds, RECT grenzen)                                                                      \
  M(get_ZoomFactor, double* faktor)                                                                \
  M(put_ZoomFactor, double faktor)                                                                 \
  M(add_ZoomFactorChanged, Fremd* handler, Tok* tok)                                               \
  M(remove_ZoomFactorChanged, Tok tok)                                                             \
  M(SetBoundsAndZoomFactor, RECT grenzen, double faktor)                                           \
  M(MoveFocus, int grund)                                                                          \
  M(add_MoveFocusRequested, Fremd* handler, Tok* tok)                                              \
  M(remove_MoveFocusRequested, Tok tok)                                                            \
  M(add_GotFocus, Fremd* handler, Tok* tok)                                                        \
  M(remove_GotFocus, Tok tok)                                                                      \
  M(add_LostFocus, Fremd* handler, Tok* tok)                                                       \
  M(remove_LostFocus, Tok tok)                                                                     \
  M(add_AcceleratorKeyPressed, Fremd* handler, Tok* tok)                                           \
  M(remove_AcceleratorKeyPressed, Tok tok)                                                         \
  M(get_ParentWindow, HWND* eltern)                                                                \
  M(put_ParentWindow, HWND eltern)                                                                 \
  M(NotifyParentWindowPositionChanged)                                                             \
  M(Close)                                                                                         \
  M(get_CoreWebView2, WebView** ansicht)

// The 56 entries run from slot 3 to RemoveWebResourceRequestedFilter at slot 58, so nothing after
// it can be called through this struct. add_FrameNavigationStarting takes the same handler type as
// add_NavigationStarting, so one handler kind serves both events.
#define NIMBO_WV2_WEBVIEW(M)                                                                       \
  M(get_Settings, Settings** einstellungen)                                                        \
  M(get_Source, LPWSTR* uri)                                                                       \
  M(Navigate, LPCWSTR uri)                                                                         \
  M(NavigateToString, LPCWSTR html)                                                                \
  M(add_NavigationStarting, NavigationStartingEventHandler* handler, Tok* tok)                     \
  M(remove_NavigationStarting, Tok tok)                                                            \
  M(add_ContentLoading, Fremd* handler, Tok* tok)                                                  \
  M(remove_ContentLoading, Tok tok)                                                                \
  M(add_SourceChanged, Fremd* handler, Tok* tok)                                                   \
  M(remove_SourceChanged, Tok tok)                                                                 \
  M(add_HistoryChanged, Fremd* handler, Tok* tok)                                                  \
  M(remove_HistoryChanged, Tok tok)                                                                \
  M(add_NavigationCompleted, Fremd* handler, Tok* tok)                                             \
  M(remove_NavigationCompleted, Tok tok)                                                           \
  M(add_FrameNavigationStarting, NavigationStartingEventHandler* handler, Tok* tok)                \
  M(remove_FrameNavigationStarting, Tok tok)                                                       \
  M(add_FrameNavigationCompleted, Fremd* handler, Tok* tok)                                        \
  M(remove_FrameNavigationCompleted, Tok tok)                                                      \
  M(add_ScriptDialogOpening, Fremd* handler, Tok* tok)                                             \
  M(remove_ScriptDialogOpening, Tok tok)                                                           \
  M(add_PermissionRequested, Fremd* handler, Tok* tok)                                             \
  M(remove_PermissionRequested, Tok tok)                                                           \
  M(add_ProcessFailed, ProcessFailedEventHandler* handler, Tok* tok)                               \
  M(remove_ProcessFailed, Tok tok)                                                                 \
  M(AddScriptToExecuteOnDocumentCreated, LPCWSTR skript, AddScriptCompletedHandler* fertig)        \
  M(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR id)                                            \
  M(ExecuteScript, LPCWSTR skript, ExecuteScriptCompletedHandler* fertig)                          \
  M(CapturePreview, int format, IStream* ziel, Fremd* fertig)                                      \
  M(Reload)                                                                                        \
  M(PostWebMessageAsJson, LPCWSTR json)                                                            \
  M(PostWebMessageAsString, LPCWSTR text)                                                          \
  M(add_WebMessageReceived, WebMessageReceivedEventHandler* handler, Tok* tok)                     \
  M(remove_WebMessageReceived, Tok tok)                                                            \
  M(CallDevToolsProtocolMethod, LPCWSTR methode, LPCWSTR parameter, Fremd* fertig)                 \
  M(get_BrowserProcessId, UINT32* pid)                                                             \
  M(get_CanGoBack, BOOL* kann)                                                                     \
  M(get_CanGoForward, BOOL* kann)                                                                  \
  M(GoBack)                                                                                        \
  M(GoForward)                                                                                     \
  M(GetDevToolsProtocolEventReceiver, LPCWSTR ereignis, Fremd** empfaenger)                        \
  M(Stop)                                                                                          \
  M(add_NewWindowRequested, Fremd* handler, Tok* tok)                                              \
  M(remove_NewWindowRequested, Tok tok)                                                            \
  M(add_DocumentTitleChanged, Fremd* handler, Tok* tok)                                            \
  M(remove_DocumentTitleChanged, Tok tok)                                                          \
  M(get_DocumentTitle, LPWSTR* titel)                                                              \
  M(AddHostObjectToScript, LPCWSTR name, VARIANT* objekt)                                          \
  M(RemoveHostObjectFromScript, LPCWSTR name)                                                      \
  M(OpenDevToolsWindow)                                                                            \
  M(add_ContainsFullScreenElementChanged, Fremd* handler, Tok* tok)                                \
  M(remove_ContainsFullScreenElementChanged, Tok tok)                                              \
  M(get_ContainsFullScreenElement, BOOL* voll)                                                     \
  M(add_WebResourceRequested, WebResourceRequestedEventHandler* handler, Tok* tok)                 \
  M(remove_WebResourceRequested, Tok tok)                                                          \
  M(AddWebResourceRequestedFilter, LPCWSTR muster, int art)                                        \
  M(RemoveWebResourceRequestedFilter, LPCWSTR muster, int art)

// Getter and setter alternate, two slots per property; put_IsStatusBarEnabled is the eighth entry,
// slot 3 + 7 = 10, and put_AreDefaultContextMenusEnabled ends the list at slot 14.
#define NIMBO_WV2_SETTINGS(M)                                                                      \
  M(get_IsScriptEnabled, BOOL* an)                                                                 \
  M(put_IsScriptEnabled, BOOL an)                                                                  \
  M(get_IsWebMessageEnabled, BOOL* an)                                                             \
  M(put_IsWebMessageEnabled, BOOL an)                                                              \
  M(get_AreDefaultScriptDialogsEnabled, BOOL* an)                                                  \
  M(put_AreDefaultScriptDialogsEnabled, BOOL an)                                                   \
  M(get_IsStatusBarEnabled, BOOL* an)                                                              \
  M(put_IsStatusBarEnabled, BOOL an)                                                               \
  M(get_AreDevToolsEnabled, BOOL* an)                                                              \
  M(put_AreDevToolsEnabled, BOOL an)                                                               \
  M(get_AreDefaultContextMenusEnabled, BOOL* an)                                                   \
  M(put_AreDefaultContextMenusEnabled, BOOL an)

// get_Response is listed so that put_Response lands at slot 5, where the runtime expects it.
#define NIMBO_WV2_WEB_RESOURCE_REQUESTED_ARGS(M)                                                   \
  M(get_Request, WebResourceRequest** anfrage)                                                     \
  M(get_Response, WebResourceResponse** antwort)                                                   \
  M(put_Response, WebResourceResponse* antwort)

// Only slot 3 is declared, so get_Uri is the one method reachable through this struct.
#define NIMBO_WV2_WEB_RESOURCE_REQUEST(M)                                                          \
  M(get_Uri, LPWSTR* uri)

// The sender URI sits in slot 3 and the text form in slot 5; get_WebMessageAsJson fills slot 4
// between them.
#define NIMBO_WV2_WEB_MESSAGE_RECEIVED_ARGS(M)                                                     \
  M(get_Source, LPWSTR* uri)                                                                       \
  M(get_WebMessageAsJson, LPWSTR* json)                                                            \
  M(TryGetWebMessageAsString, LPWSTR* text)

// put_Cancel is the sixth entry and so slot 8; the four getters before it keep that position.
#define NIMBO_WV2_NAVIGATION_STARTING_ARGS(M)                                                      \
  M(get_Uri, LPWSTR* uri)                                                                          \
  M(get_IsUserInitiated, BOOL* vom_benutzer)                                                       \
  M(get_IsRedirected, BOOL* umgeleitet)                                                            \
  M(get_RequestHeaders, Fremd** kopf)                                                              \
  M(get_Cancel, BOOL* abbrechen)                                                                   \
  M(put_Cancel, BOOL abbrechen)

// The kind is read as a plain int; the constants below name two of its values.
#define NIMBO_WV2_PROCESS_FAILED_ARGS(M)                                                           \
  M(get_ProcessFailedKind, int* art)

// Each handler interface has one method, Invoke; the runtime calls it with a completion HRESULT
// and the created object, or with the sender and an args object for events.
#define NIMBO_WV2_ENVIRONMENT_COMPLETED(M) M(Invoke, HRESULT ergebnis, Environment* umgebung)
#define NIMBO_WV2_CONTROLLER_COMPLETED(M) M(Invoke, HRESULT ergebnis, Controller* controller)
// The message event hands over the sending WebView and an args object from which the URI and the
// message text are read.
#define NIMBO_WV2_WEB_MESSAGE_RECEIVED(M) M(Invoke, WebView* quelle, WebMessageReceivedEventArgs* args)
#define NIMBO_WV2_WEB_RESOURCE_REQUESTED(M) M(Invoke, WebView* quelle, WebResourceRequestedEventArgs* args)
#define NIMBO_WV2_NAVIGATION_STARTING(M) M(Invoke, WebView* quelle, NavigationStartingEventArgs* args)
#define NIMBO_WV2_PROCESS_FAILED(M) M(Invoke, WebView* quelle, ProcessFailedEventArgs* args)
// On completion the runtime reports the HRESULT and an id text, the kind of value
// RemoveScriptToExecuteOnDocumentCreated takes.
#define NIMBO_WV2_ADD_SCRIPT_COMPLETED(M) M(Invoke, HRESULT ergebnis, LPCWSTR id)
// ExecuteScript's result arrives as JSON text, next to the HRESULT.
#define NIMBO_WV2_EXECUTE_SCRIPT_COMPLETED(M) M(Invoke, HRESULT ergebnis, LPCWSTR json)

// The interface as the host calls it, and its table as the stand-in fills it.
#define NIMBO_WV2_SCHNITTSTELLE(Name, Liste, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)           \
  struct Name : IUnknown {                                                                         \
    static constexpr IID iid{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};                        \
    Liste(NIMBO_WV2_METHODE)                                                                       \
  };                                                                                               \
  struct Name##Bild {                                                                              \
    UnknownBild unknown;                                                                           \
    Liste(NIMBO_WV2_ZEIGER)                                                                        \
  };

// Each use builds the interface struct with its IID as a constant, plus the matching Bild table
// from the same list. The eleven numbers after the list are the IID's Data1, Data2 and Data3
// fields and its eight Data4 bytes; Rueckruf's QueryInterface compares requests against that
// value.
NIMBO_WV2_SCHNITTSTELLE(Environment, NIMBO_WV2_ENVIRONMENT,
  0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC)
NIMBO_WV2_SCHNITTSTELLE(Controller, NIMBO_WV2_CONTROLLER,
  0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F)
NIMBO_WV2_SCHNITTSTELLE(WebView, NIMBO_WV2_WEBVIEW,
  0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E)
NIMBO_WV2_SCHNITTSTELLE(Settings, NIMBO_WV2_SETTINGS,
  0xE562E4F0, 0xD7FA, 0x43AC, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00)
NIMBO_WV2_SCHNITTSTELLE(WebResourceRequestedEventArgs, NIMBO_WV2_WEB_RESOURCE_REQUESTED_ARGS,
  0x453E667F, 0x12C7, 0x49D4, 0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A)
NIMBO_WV2_SCHNITTSTELLE(WebResourceRequest, NIMBO_WV2_WEB_RESOURCE_REQUEST,
  0x97055CD4, 0x512C, 0x4264, 0x8D, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5)
NIMBO_WV2_SCHNITTSTELLE(WebMessageReceivedEventArgs, NIMBO_WV2_WEB_MESSAGE_RECEIVED_ARGS,
  0x0F99A40C, 0xE962, 0x4207, 0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49)
NIMBO_WV2_SCHNITTSTELLE(NavigationStartingEventArgs, NIMBO_WV2_NAVIGATION_STARTING_ARGS,
  0x5B495469, 0xE119, 0x438A, 0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49)
NIMBO_WV2_SCHNITTSTELLE(ProcessFailedEventArgs, NIMBO_WV2_PROCESS_FAILED_ARGS,
  0x8155A9A4, 0x1474, 0x4A86, 0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA)
NIMBO_WV2_SCHNITTSTELLE(EnvironmentCompletedHandler, NIMBO_WV2_ENVIRONMENT_COMPLETED,
  0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D)
NIMBO_WV2_SCHNITTSTELLE(ControllerCompletedHandler, NIMBO_WV2_CONTROLLER_COMPLETED,
  0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C)
NIMBO_WV2_SCHNITTSTELLE(WebMessageReceivedEventHandler, NIMBO_WV2_WEB_MESSAGE_RECEIVED,
  0x57213F19, 0x00E6, 0x49FA, 0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2)
NIMBO_WV2_SCHNITTSTELLE(WebResourceRequestedEventHandler, NIMBO_WV2_WEB_RESOURCE_REQUESTED,
  0xAB00B74C, 0x15F1, 0x4646, 0x80, 0xE7, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71)
NIMBO_WV2_SCHNITTSTELLE(NavigationStartingEventHandler, NIMBO_WV2_NAVIGATION_STARTING,
  0x9ADBE429, 0xF36D, 0x432B, 0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3)
NIMBO_WV2_SCHNITTSTELLE(ProcessFailedEventHandler, NIMBO_WV2_PROCESS_FAILED,
  0x79E0AEA4, 0x990B, 0x42D9, 0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1)
NIMBO_WV2_SCHNITTSTELLE(AddScriptCompletedHandler, NIMBO_WV2_ADD_SCRIPT_COMPLETED,
  0xB99369F3, 0x9B11, 0x47B5, 0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17)
NIMBO_WV2_SCHNITTSTELLE(ExecuteScriptCompletedHandler, NIMBO_WV2_EXECUTE_SCRIPT_COMPLETED,
  0x49511172, 0xCC67, 0x4BCA, 0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0x4C, 0xC4)

// The runtime's response object: the host calls none of its methods.
struct WebResourceResponse : IUnknown {
  // With no methods declared, only the IUnknown slots are reachable, so a pointer of this type can
  // be reference-counted and handed to put_Response, and nothing more.
  static constexpr IID iid{0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
};

// Every method the host or the runtime calls, at its slot: slot n lies at byte 8n of the table.
#define NIMBO_WV2_SLOT(Name, methode, n) static_assert(offsetof(Name##Bild, methode) == (n) * sizeof(void*));
// offsetof counts bytes in the Bild table, where each entry is one function pointer. For
// put_Bounds at slot 6 the check is offset == 6 * sizeof(void*). A list entry in the wrong order,
// or a missing one, fails the build here, and the interface struct, built from the same list,
// shares that order.
NIMBO_WV2_SLOT(Environment, CreateCoreWebView2Controller, 3)
NIMBO_WV2_SLOT(Environment, CreateWebResourceResponse, 4)
NIMBO_WV2_SLOT(Controller, put_IsVisible, 4)
NIMBO_WV2_SLOT(Controller, put_Bounds, 6)
NIMBO_WV2_SLOT(Controller, MoveFocus, 12)
NIMBO_WV2_SLOT(Controller, NotifyParentWindowPositionChanged, 23)
NIMBO_WV2_SLOT(Controller, Close, 24)
NIMBO_WV2_SLOT(Controller, get_CoreWebView2, 25)
NIMBO_WV2_SLOT(WebView, get_Settings, 3)
NIMBO_WV2_SLOT(WebView, Navigate, 5)
NIMBO_WV2_SLOT(WebView, add_NavigationStarting, 7)
NIMBO_WV2_SLOT(WebView, add_FrameNavigationStarting, 17)
NIMBO_WV2_SLOT(WebView, add_ProcessFailed, 25)
NIMBO_WV2_SLOT(WebView, AddScriptToExecuteOnDocumentCreated, 27)
NIMBO_WV2_SLOT(WebView, ExecuteScript, 29)
NIMBO_WV2_SLOT(WebView, Reload, 31)
NIMBO_WV2_SLOT(WebView, add_WebMessageReceived, 34)
NIMBO_WV2_SLOT(WebView, add_WebResourceRequested, 55)
NIMBO_WV2_SLOT(WebView, AddWebResourceRequestedFilter, 57)
NIMBO_WV2_SLOT(Settings, put_IsStatusBarEnabled, 10)
NIMBO_WV2_SLOT(Settings, put_AreDevToolsEnabled, 12)
NIMBO_WV2_SLOT(Settings, put_AreDefaultContextMenusEnabled, 14)
NIMBO_WV2_SLOT(WebResourceRequestedEventArgs, get_Request, 3)
NIMBO_WV2_SLOT(WebResourceRequestedEventArgs, put_Response, 5)
NIMBO_WV2_SLOT(WebResourceRequest, get_Uri, 3)
NIMBO_WV2_SLOT(WebMessageReceivedEventArgs, get_Source, 3)
NIMBO_WV2_SLOT(WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5)
NIMBO_WV2_SLOT(NavigationStartingEventArgs, get_Uri, 3)
NIMBO_WV2_SLOT(NavigationStartingEventArgs, put_Cancel, 8)
NIMBO_WV2_SLOT(ProcessFailedEventArgs, get_ProcessFailedKind, 3)
NIMBO_WV2_SLOT(EnvironmentCompletedHandler, Invoke, 3)
NIMBO_WV2_SLOT(ControllerCompletedHandler, Invoke, 3)
NIMBO_WV2_SLOT(WebMessageReceivedEventHandler, Invoke, 3)
NIMBO_WV2_SLOT(WebResourceRequestedEventHandler, Invoke, 3)
NIMBO_WV2_SLOT(NavigationStartingEventHandler, Invoke, 3)
NIMBO_WV2_SLOT(ProcessFailedEventHandler, Invoke, 3)
NIMBO_WV2_SLOT(AddScriptCompletedHandler, Invoke, 3)
NIMBO_WV2_SLOT(ExecuteScriptCompletedHandler, Invoke, 3)
#undef NIMBO_WV2_SLOT
// clang-format on

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int alle_ressourcen = 0;

// COREWEBVIEW2_PROCESS_FAILED_KIND: the two that leave the page dead until we act; the runtime restarts
// its helper processes itself.
inline constexpr int browser_prozess_beendet = 0;
inline constexpr int anzeige_prozess_beendet = 1;

// Exports of WebView2Loader.dll, and of the installed runtime's EmbeddedBrowserWebView.dll.
using UmgebungErzeugen = HRESULT(__stdcall*)(PCWSTR browser_ordner, PCWSTR daten_ordner, IUnknown* optionen,
                                             EnvironmentCompletedHandler* fertig);
using VersionLesen = HRESULT(__stdcall*)(PCWSTR browser_ordner, LPWSTR* version);
using UmgebungIntern = HRESULT(__stdcall*)(bool laufende_pruefen, int laufzeit_art, PCWSTR daten_ordner,
                                           IUnknown* optionen, EnvironmentCompletedHandler* fertig);

// Owns one reference of an interface.
template <typename T>
class Com {
 public:
  // An empty Com holds null: operator bool is false and the destructor releases nothing.
  Com() = default;
  // Takes over a reference the caller already holds.
  explicit Com(T* p) : p_(p) {}
  // Releases the held reference, if any, exactly once.
  ~Com() { freigeben(); }
  // A copy adds one reference, so each owner later releases its own.
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // Copy-and-swap: o is a copy or a move of the source, and after the swap it carries the old
  // pointer and releases it on leaving scope. Self-assignment therefore leaves the count as it
  // was.
  Com& operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  // The source is left null, so its destructor releases nothing and the total count is unchanged.
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Adds a reference to a borrowed pointer.
  static Com behalten(T* p) {
    // A null borrowed pointer gives an empty Com without any AddRef.
    if (p) p->AddRef();
    return Com(p);
  }
  // get leaves the count untouched; the pointer stays owned by this Com, and a caller who keeps it
  // longer needs behalten.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what it held.
  T** put() {
    // Releasing first keeps a reused Com from leaking its old reference when a call writes a new
    // pointer through the returned address.
    freigeben();
    return &p_;
  }

 private:
  void freigeben() {
    // p_ is null before Release runs, so the same pointer is never released twice through this
    // Com.
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  // The one reference this Com owns, or null.
  T* p_ = nullptr;
};

// A handler of ours: a real reference count, QueryInterface for IUnknown and its own interface;
// Invoke passes its arguments to the function. Deleted through its own type, so no virtual destructor.
template <typename Schnittstelle, typename F, typename... Argumente>
class Rueckruf final : public Schnittstelle {
 public:
  // The callable is moved in; the count starts at one, the reference that the creator holds.
  explicit Rueckruf(F f) : f_(std::move(f)) {}
  HRESULT __stdcall QueryInterface(REFIID iid, void** aus) override {
    // A null out-pointer gets E_POINTER, and nothing is written.
    if (aus == nullptr) return E_POINTER;
    // Only IUnknown and the handler's own IID match; any other request gets E_NOINTERFACE with
    // *aus set to null, as COM requires.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Schnittstelle::iid)) {
      *aus = static_cast<Schnittstelle*>(this);
      // A successful query hands out a new reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *aus = nullptr;
    return E_NOINTERFACE;
  }
  // Atomic, so that AddRef and Release from different threads keep an exact count.
  ULONG __stdcall AddRef() override { return ++zaehler_; }
  ULONG __stdcall Release() override {
    // The value after the decrement decides: the call that reaches 0 deletes the object, and the
    // object must not be touched after that.
    ULONG n = --zaehler_;
    // Deleted through the concrete Rueckruf type, so F's destructor runs without any virtual
    // destructor.
    if (n == 0) delete this;
    return n;
  }
  // The types in Argumente must match the interface's Invoke exactly, or this does not override it
  // and the build fails; f_'s HRESULT goes back to the runtime unchanged.
  HRESULT __stdcall Invoke(Argumente... a) override { return f_(a...); }

 private:
  // The callable, owned by the handler and destroyed with it.
  F f_;
  // Starts at 1 for the creator's reference, which rueckruf hands to a Com.
  std::atomic<ULONG> zaehler_{1};
};

// A new handler with one reference, which the caller owns.
template <typename Schnittstelle, typename... Argumente, typename F>
Com<Schnittstelle> rueckruf(F f) {
  // Com's raw-pointer constructor adopts the starting count of one without AddRef, so the returned
  // Com is the only owner. For example, rueckruf<ControllerCompletedHandler, HRESULT,
  // Controller*>(f) gives a handler whose Invoke passes both arguments to f.
  return Com<Schnittstelle>(new Rueckruf<Schnittstelle, F, Argumente...>(std::move(f)));
}

}  // namespace shell::win::wv2
