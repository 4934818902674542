#include "shell/win_app_windows.h"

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
  auto app = win::WinApp::bauen(std::move(kontext), std::move(reg));
  if (!app) return tl::unexpected(app.error());
  int code = (*app)->schleife();
  // The loop ends only by WM_QUIT from outside; the exit path of the shell ends the process itself.
  (*app)->beenden(code);
  return {};
}

}  // namespace shell
