// The application on Linux: GTK's main loop on the main thread, work from other threads queued to it,
// the per-user folders, the tray icons and the exit.

#include "shell/gtk_app_linux.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "basis/ordner_linux.h"

namespace shell::gtk {

void im_hauptthread(std::function<void()> f) {
  auto* kontext = g_main_context_default();
  if (g_main_context_is_owner(kontext)) {
    f();
    return;
  }
  // Always queued, never acquired here: once the loop has ended any thread could acquire the context,
  // and the work would run on the caller's thread. Work queued after the end stays queued until exit;
  // it is not dropped, because destroying it here would release its captures (a tray, a widget) on
  // this thread as well.
  auto* quelle = g_idle_source_new();
  g_source_set_priority(quelle, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      quelle,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)),
      [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  g_source_attach(quelle, kontext);
  g_source_unref(quelle);
}

AppLinux::AppLinux(Registrierung reg, Kontext kontext)
    : reg_(std::move(reg)),
      kontext_(std::move(kontext)),
      bruecke_(kontext_, reg_.befehl_namen, reg_.befehle) {
  // Runs on the main thread right after the subscription's answer, so the held events follow it.
  bruecke_.bei_abo([this](const std::string& name) {
    for (auto& s : puffer_.abonniert(name)) skript(std::move(s));
  });
}

Fenster* AppLinux::fenster(const std::string& label) {
  return seite_.fenster && seite_.fenster->label() == label ? seite_.fenster.get() : nullptr;
}

// Until the page has subscribed to the event, the shell holds it (see Ereignispuffer).
void AppLinux::senden(const std::string& ereignis, Json nutzlast) {
  if (auto s = puffer_.senden(ereignis, nutzlast); !s.empty()) skript(std::move(s));
}

tl::expected<std::shared_ptr<Tray>, std::string> AppLinux::tray_anlegen(TrayVorlage vorlage) {
  tl::expected<std::shared_ptr<Tray>, std::string> ergebnis =
      tl::unexpected(std::string("Tray nicht angelegt"));
  auto anlegen = [&] {
    auto t = trays_.anlegen(vorlage.id, [&] { return tray_bauen(*this, vorlage); });
    ergebnis = t.map(als_tray);
  };
  if (g_main_context_is_owner(g_main_context_default())) {
    anlegen();
  } else {
    // The icon belongs to the main loop; wait until it has made it.
    std::mutex m;
    std::condition_variable cv;
    bool fertig = false;
    im_hauptthread([&] {
      anlegen();
      std::lock_guard h(m);
      fertig = true;
      cv.notify_one();
    });
    std::unique_lock h(m);
    cv.wait(h, [&] { return fertig; });
  }
  return ergebnis;
}

tl::expected<std::shared_ptr<Tray>, std::string> AppLinux::tray(const std::string& id) {
  return trays_.finden(id).map(als_tray);
}

tl::expected<std::filesystem::path, std::string> AppLinux::ordner(Ordner art) {
  const auto& k = kontext_.identitaet.kennung;
  switch (art) {
    case Ordner::lokale_daten:
      return basis::xdg_ordner("XDG_DATA_HOME", ".local/share").map([&](auto p) { return p / k; });
    case Ordner::konfiguration:
      return basis::xdg_ordner("XDG_CONFIG_HOME", ".config").map([&](auto p) { return p / k; });
    case Ordner::log:
      return basis::xdg_ordner("XDG_DATA_HOME", ".local/share").map([&](auto p) { return p / k / "logs"; });
  }
  return tl::unexpected(std::string("Unbekannter Ordner"));
}

void AppLinux::beenden(int code) {
  im_hauptthread([this, code] {
    code_ = code;
    gtk_main_quit();
  });
}

tl::expected<void, std::string> AppLinux::bauen() {
  FensterRueckrufe rueckrufe;
  rueckrufe.nachricht = [this](const std::string& text) {
    bruecke_.nachricht(*this, text, [this](std::string s) { skript(std::move(s)); });
  };
  rueckrufe.schliessen_angefragt = [this] {
    FensterEreignis e{FensterEreignis::Art::schliessen_angefragt};
    if (reg_.fenster && seite_.fenster) reg_.fenster(*seite_.fenster, e);
    if (e.verhindert) return true;
    // The last window goes: the program ends as after an exit request.
    beenden(0);
    return false;
  };
  rueckrufe.ansicht_angelegt = [this](WebKitWebView* view) { seite_.view = view; };
  rueckrufe.neue_seite = [this] { puffer_.neue_seite(); };
  auto s = seitenfenster_bauen(kontext_, std::move(rueckrufe));
  if (!s) return tl::unexpected(s.error());
  seite_ = std::move(*s);
  g_idle_add(
      +[](gpointer selbst) -> gboolean {
        static_cast<AppLinux*>(selbst)->setup_ausfuehren();
        return G_SOURCE_REMOVE;
      },
      this);
  return {};
}

void AppLinux::hoeren(Einzelinstanz e) {
  instanz_ = std::move(e);
  if (!instanz_.hoerer) return;
  starts_hoeren(instanz_.hoerer.get(), [this](const std::string& text) { zweiter_start(text); });
}

int AppLinux::laufen() {
  gtk_main();
  return code_;
}

void AppLinux::aufraeumen() {
  for (auto& t : trays_.entnehmen()) tray_entfernen(*t);
  if (!instanz_.pfad.empty()) unlink(instanz_.pfad.c_str());
}

void AppLinux::skript(std::string text) {
  im_hauptthread([this, text = std::move(text)] {
    if (seite_.view)
      webkit_web_view_evaluate_javascript(seite_.view, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  });
}

void AppLinux::setup_ausfuehren() {
  if (!reg_.setup) return;
  auto r = reg_.setup(*this);
  if (!r) {
    std::fprintf(stderr, "Nimbo Drive konnte nicht starten: %s\n", r.error().c_str());
    std::fflush(nullptr);
    _exit(1);
  }
}

void AppLinux::zweiter_start(const std::string& text) {
  auto j = Json::parse(text, nullptr, false);
  std::vector<std::string> argumente;
  std::string ordner;
  if (j.is_object()) {
    if (auto a = j.find("argumente"); a != j.end() && a->is_array())
      for (const auto& x : *a)
        if (x.is_string()) argumente.push_back(x.get<std::string>());
    if (auto o = j.find("ordner"); o != j.end() && o->is_string()) ordner = o->get<std::string>();
  }
  if (reg_.zweiter_start) reg_.zweiter_start(*this, std::move(argumente), std::move(ordner));
}

}  // namespace shell::gtk
