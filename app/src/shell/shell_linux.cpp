// The Linux backend's start: the second start hands over first, then GTK, the window and the loop.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/gtk_app_linux.h"

namespace shell {

tl::expected<void, std::string> plattform_laufen(Registrierung reg, Kontext kontext) {
  // The page paints with the CPU: on machines without a usable GPU (virtual machines, remote desktops)
  // WebKit would paint through Mesa's software rasterizer, which can crash the web process, and a page
  // of this size gains nothing from the GPU. Set before any thread and web process exists (they inherit
  // it); a value the user set stands.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // The second start hands over before anything of its own exists: no display, window or tray needed.
  gtk::Einzelinstanz instanz;
  if (reg.zweiter_start) {
    auto e = gtk::einzelinstanz(kontext.identitaet.kennung);
    if (!e) return tl::unexpected("Einzelinstanz: " + e.error());
    if (e->uebergeben) {
      std::fflush(nullptr);
      _exit(0);
    }
    instanz = std::move(*e);
  }
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("Keine Anzeige verfügbar"));
  auto app = std::make_unique<gtk::AppLinux>(std::move(reg), std::move(kontext));
  app->hoeren(std::move(instanz));
  if (auto r = app->bauen(); !r) return r;
  int code = app->laufen();
  app->aufraeumen();
  std::fflush(nullptr);
  // Detached threads may still run; leave without running static destructors under them.
  _exit(code);
}

}  // namespace shell
