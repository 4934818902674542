#include "shell/win_app_windows.h"
#include "shell/win_webansicht_windows.h"

namespace shell {

tl::expected<void, std::string> plattform_laufen(Registrierung reg, Kontext kontext) {
  win::Einzelinstanz instanz;
  if (reg.zweiter_start) {
    auto r = win::einzelinstanz_pruefen(kontext.identitaet.kennung, win::eigene_argumente(),
                                        win::eigener_ordner());
    if (!r) return tl::unexpected(r.error());
    // Handed over to the running instance: end before anything of the shell exists.
    if (!r->mutex) ExitProcess(0);
    instanz = std::move(*r);
  }
  // Without a runtime the window could never show the page. The program has no console: the user
  // learns it from a message box, the error then ends the start.
  auto laufzeit = win::laufzeit_finden();
  if (!laufzeit) {
    MessageBoxW(nullptr, win::breit(win::laufzeit_fehlt_text).c_str(),
                win::breit(kontext.identitaet.produktname).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return tl::unexpected(laufzeit.error());
  }
  auto app = win::WinApp::bauen(std::move(kontext), std::move(reg),
                                std::make_unique<win::WebView2Ansicht>(std::move(*laufzeit)));
  if (!app) return tl::unexpected(app.error());
  int code = (*app)->schleife();
  // The loop ends only by WM_QUIT from outside; the exit path of the shell ends the process itself.
  (*app)->beenden(code);
  return {};
}

}  // namespace shell
