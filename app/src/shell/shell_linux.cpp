// Linux backend of the shell: GTK 3 window with WebKitGTK, Ayatana AppIndicator tray, Unix socket for
// the second start.

#include <brotli/decode.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "basis/fd_linux.h"
#include "basis/os_fehler.h"
#include "shell/bruecke.h"
#include "shell/csp.h"
#include "shell/shell.h"

namespace shell {

namespace {

constexpr const char* schema = "nimbo";
constexpr const char* ursprung = "nimbo://app/";

// Runs f on the main thread: at once when called there, else queued to the main loop.
void im_hauptthread(std::function<void()> f) {
  auto* kopie = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      kopie, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Test-only recording, switched on by NIMBO_TEST_AUFZEICHNUNG=<folder>: lines of what the shell did and a
// picture of the window after each load of the page. Off in normal runs.
class Aufzeichnung {
 public:
  Aufzeichnung() {
    if (const char* o = std::getenv("NIMBO_TEST_AUFZEICHNUNG"); o && *o) ordner_ = o;
  }
  bool an() const { return !ordner_.empty(); }
  const std::filesystem::path& ordner() const { return ordner_; }
  void zeile(const std::string& text) {
    if (!an()) return;
    std::lock_guard halten(sperre_);
    std::ofstream(ordner_ / "protokoll.txt", std::ios::app) << text << "\n";
  }

 private:
  std::filesystem::path ordner_;
  std::mutex sperre_;
};

Aufzeichnung& aufzeichnung() {
  static Aufzeichnung a;
  return a;
}

tl::expected<std::string, std::string> brotli_entpacken(std::span<const std::uint8_t> daten) {
  auto* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!dec) return tl::unexpected(std::string("Brotli nicht verfügbar"));
  std::string aus;
  std::size_t rein_rest = daten.size();
  const std::uint8_t* rein = daten.data();
  BrotliDecoderResult r;
  do {
    std::uint8_t puffer[16384];
    std::size_t raus_rest = sizeof puffer;
    std::uint8_t* raus = puffer;
    r = BrotliDecoderDecompressStream(dec, &rein_rest, &rein, &raus_rest, &raus, nullptr);
    aus.append(reinterpret_cast<char*>(puffer), sizeof puffer - raus_rest);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(dec);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return tl::unexpected(std::string("Asset beschädigt"));
  return aus;
}

const char* inhaltstyp(std::string_view pfad) {
  auto endet = [&](std::string_view e) {
    return pfad.size() >= e.size() && pfad.substr(pfad.size() - e.size()) == e;
  };
  if (endet(".html")) return "text/html";
  if (endet(".js")) return "text/javascript";
  if (endet(".png")) return "image/png";
  if (endet(".css")) return "text/css";
  return "application/octet-stream";
}

std::vector<std::string> eigene_argumente() {
  std::ifstream ein("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> liste;
  std::string arg;
  while (std::getline(ein, arg, '\0')) liste.push_back(arg);
  return liste;
}

tl::expected<std::filesystem::path, std::string> heimordner() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    return std::filesystem::path(pw->pw_dir);
  return tl::unexpected(std::string("Kein Benutzerordner gefunden"));
}

// An XDG base folder: the variable when it holds an absolute path, else the default below the home.
tl::expected<std::filesystem::path, std::string> xdg_ordner(const char* variable, const char* standard) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
  auto heim = heimordner();
  if (!heim) return tl::unexpected(heim.error());
  return *heim / standard;
}

// ---- single instance ---------------------------------------------------------------------------

using basis::Fd;

// The socket lies in the user's runtime folder; without one in a private folder of the temporary folder
// that must belong to the user alone.
tl::expected<std::filesystem::path, std::string> socket_pfad(const std::string& kennung) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    std::error_code f;
    if (std::filesystem::is_directory(rt, f)) return std::filesystem::path(rt) / (kennung + ".sock");
  }
  auto ordner = std::filesystem::temp_directory_path() / (kennung + "-" + std::to_string(getuid()));
  if (mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(basis::os_fehler(errno));
  struct stat st {};
  if (lstat(ordner.c_str(), &st) != 0) return tl::unexpected(basis::os_fehler(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return tl::unexpected("Ordner " + ordner.string() + " gehört nicht allein diesem Benutzer");
  return ordner / (kennung + ".sock");
}

sockaddr_un adresse(const std::filesystem::path& pfad) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, pfad.c_str(), pfad.native().size());
  return a;
}

// Sends this start's arguments and folder to the running instance and waits for its receipt.
void uebergeben(int fd) {
  std::error_code f;
  auto ordner = std::filesystem::current_path(f);
  std::string text = Json{{"argumente", eigene_argumente()}, {"ordner", ordner.string()}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  for (std::size_t gesendet = 0; gesendet < text.size();) {
    auto n = send(fd, text.data() + gesendet, text.size() - gesendet, MSG_NOSIGNAL);
    if (n <= 0) return;
    gesendet += std::size_t(n);
  }
  shutdown(fd, SHUT_WR);
  timeval frist{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
  char c;
  while (recv(fd, &c, 1, 0) > 0) {
  }
}

struct Einzelinstanz {
  bool uebergeben = false;
  Fd hoerer;
  std::filesystem::path pfad;
};

tl::expected<Einzelinstanz, std::string> einzelinstanz(const std::string& kennung) {
  auto pfad = socket_pfad(kennung);
  if (!pfad) return tl::unexpected(pfad.error());
  if (pfad->native().size() >= sizeof(sockaddr_un{}.sun_path))
    return tl::unexpected("Pfad zu lang: " + pfad->string());
  // The lock makes check-and-bind one step, so two starts at once cannot both become the first.
  Fd sperre(open((pfad->string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!sperre || flock(sperre.get(), LOCK_EX) != 0) return tl::unexpected(basis::os_fehler(errno));
  auto a = adresse(*pfad);
  Fd verbindung(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!verbindung) return tl::unexpected(basis::os_fehler(errno));
  if (connect(verbindung.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    flock(sperre.get(), LOCK_UN);
    uebergeben(verbindung.get());
    return Einzelinstanz{true, {}, {}};
  }
  // Nobody listens: a socket left by an ended instance is removed; nothing else is touched.
  struct stat st {};
  if (lstat(pfad->c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return tl::unexpected(pfad->string() + " ist kein Socket");
    unlink(pfad->c_str());
  }
  Fd hoerer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!hoerer) return tl::unexpected(basis::os_fehler(errno));
  auto alt = umask(077);
  int r = bind(hoerer.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  umask(alt);
  if (r != 0 || listen(hoerer.get(), 8) != 0) return tl::unexpected(basis::os_fehler(errno));
  return Einzelinstanz{false, std::move(hoerer), *pfad};
}

// ---- window, tray, application -----------------------------------------------------------------

class AppLinux;
using Auftrag = std::pair<AppLinux*, std::string>;

class FensterLinux final : public Fenster {
 public:
  FensterLinux(std::string label, GtkWindow* w) : label_(std::move(label)), w_(w) {}
  std::string label() const override { return label_; }
  void zeigen() override {
    im_hauptthread([w = w_] { gtk_widget_show(GTK_WIDGET(w)); });
    aufzeichnung().zeile("fenster zeigen");
  }
  void entminimieren() override {
    im_hauptthread([w = w_] { gtk_window_deiconify(w); });
  }
  void fokussieren() override {
    im_hauptthread([w = w_] { gtk_window_present(w); });
  }
  void verstecken() override {
    im_hauptthread([w = w_] { gtk_widget_hide(GTK_WIDGET(w)); });
    aufzeichnung().zeile("fenster verstecken");
  }
  bool sichtbar() const override { return sichtbar_.load(); }
  GtkWindow* gtk() const { return w_; }
  std::atomic<bool> sichtbar_{false};

 private:
  std::string label_;
  GtkWindow* w_;
};

class EintragLinux final : public MenuEintrag {
 public:
  EintragLinux(std::string id, GtkWidget* w) : id_(std::move(id)), w_(GTK_WIDGET(g_object_ref(w))) {}
  ~EintragLinux() override {
    im_hauptthread([w = w_] { g_object_unref(w); });
  }
  std::string id() const override { return id_; }
  GtkWidget* gtk() const { return w_; }
  void text_setzen(std::string text) override {
    im_hauptthread([w = w_, text] { gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str()); });
  }
  void aktiv_setzen(bool aktiv) override {
    im_hauptthread([w = w_, aktiv] { gtk_widget_set_sensitive(w, aktiv); });
  }

 private:
  std::string id_;
  GtkWidget* w_;
};

class TrayLinux final : public Tray, public std::enable_shared_from_this<TrayLinux> {
 public:
  TrayLinux(std::string id, std::filesystem::path ordner) : id_(std::move(id)), ordner_(std::move(ordner)) {}
  ~TrayLinux() override {
    entfernen();
    if (indikator_) g_object_unref(indikator_);
  }
  // At exit, whoever still holds the tray: the icon goes and its pictures with it. Main thread only.
  void entfernen() {
    if (indikator_) app_indicator_set_status(indikator_, APP_INDICATOR_STATUS_PASSIVE);
    std::error_code f;
    std::filesystem::remove_all(ordner_, f);
  }
  void bild_setzen(TrayBild bild) override {
    im_hauptthread([t = shared_from_this(), bild = std::move(bild)] { t->bild_schreiben(bild); });
  }
  void tooltip_setzen(std::string text) override {
    // The indicator has no tooltip of its own; hosts show the title instead.
    im_hauptthread([t = shared_from_this(), text] { app_indicator_set_title(t->indikator_, text.c_str()); });
  }
  std::shared_ptr<MenuEintrag> eintrag(const std::string& id) override {
    auto it = eintraege_.find(id);
    return it == eintraege_.end() ? nullptr : it->second;
  }

  // Main thread only.
  bool bild_schreiben(const TrayBild& bild) {
    if (bild.breite == 0 || bild.hoehe == 0 || bild.rgba.size() != std::size_t(bild.breite) * bild.hoehe * 4)
      return false;
    auto* pb = gdk_pixbuf_new_from_data(bild.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(bild.breite),
                                        int(bild.hoehe), int(bild.breite * 4), nullptr, nullptr);
    // A new name each time: indicator hosts cache pictures by name.
    auto name = id_ + "-" + std::to_string(++nummer_);
    auto datei = ordner_ / (name + ".png");
    bool ok = gdk_pixbuf_save(pb, datei.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    if (!ok) return false;
    app_indicator_set_icon_theme_path(indikator_, ordner_.c_str());
    app_indicator_set_icon_full(indikator_, name.c_str(), id_.c_str());
    std::error_code f;
    if (!letztes_.empty()) std::filesystem::remove(letztes_, f);
    letztes_ = datei;
    return true;
  }

  std::string id_;
  std::filesystem::path ordner_;
  AppIndicator* indikator_ = nullptr;
  std::map<std::string, std::shared_ptr<EintragLinux>> eintraege_;
  std::function<void(const std::string&)> bei_menu;
  std::function<void(const TrayEreignis&)> bei_klick;

 private:
  unsigned nummer_ = 0;
  std::filesystem::path letztes_;
};

class AppLinux final : public App {
 public:
  AppLinux(Registrierung reg, Kontext kontext)
      : reg_(std::move(reg)),
        kontext_(std::move(kontext)),
        bruecke_(kontext_, reg_.befehl_namen, reg_.befehle) {}

  Fenster* fenster(const std::string& label) override {
    return fenster_ && fenster_->label() == label ? fenster_.get() : nullptr;
  }

  void senden(const std::string& ereignis, Json nutzlast) override {
    skript(ereignis_skript(ereignis, nutzlast));
  }

  tl::expected<std::shared_ptr<Tray>, std::string> tray_anlegen(TrayVorlage vorlage) override {
    tl::expected<std::shared_ptr<Tray>, std::string> ergebnis =
        tl::unexpected(std::string("Tray nicht angelegt"));
    auto anlegen = [&] { ergebnis = tray_im_hauptthread(std::move(vorlage)); };
    if (g_main_context_is_owner(g_main_context_default())) {
      anlegen();
    } else {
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

  tl::expected<std::shared_ptr<Tray>, std::string> tray(const std::string& id) override {
    std::lock_guard h(sperre_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return tl::unexpected("Kein Tray-Symbol " + id);
    return it->second;
  }

  tl::expected<std::filesystem::path, std::string> ordner(Ordner art) override {
    const auto& k = kontext_.identitaet.kennung;
    switch (art) {
      case Ordner::lokale_daten:
        return xdg_ordner("XDG_DATA_HOME", ".local/share").map([&](auto p) { return p / k; });
      case Ordner::konfiguration:
        return xdg_ordner("XDG_CONFIG_HOME", ".config").map([&](auto p) { return p / k; });
      case Ordner::log:
        return xdg_ordner("XDG_DATA_HOME", ".local/share").map([&](auto p) { return p / k / "logs"; });
    }
    return tl::unexpected(std::string("Unbekannter Ordner"));
  }

  void beenden(int code) override {
    im_hauptthread([this, code] {
      code_ = code;
      gtk_main_quit();
    });
  }

  const Kontext& kontext() const override { return kontext_; }

  // ---- building ----

  tl::expected<void, std::string> bauen() {
    aufzeichnung().zeile("gebaut");
    if (kontext_.fenster.empty()) return tl::unexpected(std::string("Kein Fenster konfiguriert"));
    const auto& fk = kontext_.fenster.front();

    auto* web_kontext = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        web_kontext, schema,
        [](WebKitURISchemeRequest* anfrage, gpointer selbst) {
          static_cast<AppLinux*>(selbst)->ausliefern(anfrage);
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web_kontext), schema);

    auto* inhalte = webkit_user_content_manager_new();
    // The global script interface, before the page's own script runs, when the configuration asks for it.
    if (kontext_.globale_schnittstelle) {
      auto quelle =
          seiten_schnittstelle("function (t) { window.webkit.messageHandlers.nimbo.postMessage(t); }");
      auto* skript = webkit_user_script_new(quelle.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(inhalte, skript);
      webkit_user_script_unref(skript);
    }
    g_signal_connect(inhalte, "script-message-received::nimbo",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer selbst) {
                       static_cast<AppLinux*>(selbst)->nachricht(r);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(inhalte, "nimbo");

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_kontext,
                                         "user-content-manager", inhalte, nullptr));
    g_object_unref(inhalte);
    g_object_unref(web_kontext);
    auto* einstellungen = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(einstellungen, FALSE);
    // Test recording also shows the page's console messages on standard output.
    if (aufzeichnung().an()) webkit_settings_set_enable_write_console_messages_to_stdout(einstellungen, TRUE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&AppLinux::entscheiden), this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer selbst) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<AppLinux*>(selbst)->geladen();
                     }),
                     this);

    auto* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w, fk.titel.c_str());
    gtk_window_set_default_size(w, int(fk.breite), int(fk.hoehe));
    GdkGeometry g{};
    g.min_width = int(fk.min_breite);
    g.min_height = int(fk.min_hoehe);
    gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(w, fk.groesse_aenderbar);
    gtk_window_set_decorated(w, fk.rahmen);
    if (fk.zentriert) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer selbst) -> gboolean {
                       return static_cast<AppLinux*>(selbst)->schliessen_angefragt();
                     }),
                     this);
    g_signal_connect(w, "map", G_CALLBACK(+[](GtkWidget*, gpointer selbst) {
                       auto* a = static_cast<AppLinux*>(selbst);
                       a->fenster_->sichtbar_ = true;
                       a->bild_planen();
                     }),
                     this);
    g_signal_connect(w, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer selbst) {
                       static_cast<AppLinux*>(selbst)->fenster_->sichtbar_ = false;
                     }),
                     this);
    fenster_ = std::make_unique<FensterLinux>(fk.label, w);
    aufzeichnung().zeile("fenster angelegt " + fk.label);

    webkit_web_view_load_uri(view_, (std::string(ursprung) + fk.seite).c_str());

    if (aufzeichnung().an())
      g_unix_signal_add(
          SIGUSR1,
          +[](gpointer selbst) -> gboolean {
            auto* a = static_cast<AppLinux*>(selbst);
            webkit_web_view_reload(a->view_);
            return G_SOURCE_CONTINUE;
          },
          this);

    g_idle_add(
        +[](gpointer selbst) -> gboolean {
          static_cast<AppLinux*>(selbst)->setup_ausfuehren();
          return G_SOURCE_REMOVE;
        },
        this);
    return {};
  }

  void hoeren(Einzelinstanz e) {
    instanz_ = std::move(e);
    if (!instanz_.hoerer) return;
    g_unix_fd_add(
        instanz_.hoerer.get(), G_IO_IN,
        +[](gint fd, GIOCondition, gpointer selbst) -> gboolean {
          static_cast<AppLinux*>(selbst)->annehmen(fd);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  int laufen() {
    gtk_main();
    return code_;
  }

  void aufraeumen() {
    std::lock_guard h(sperre_);
    for (auto& [_, t] : trays_) t->entfernen();
    trays_.clear();
    if (!instanz_.pfad.empty()) unlink(instanz_.pfad.c_str());
  }

 protected:
  void registrieren(std::type_index typ, std::shared_ptr<void> wert) override {
    std::lock_guard h(sperre_);
    verwaltet_.emplace(typ, std::move(wert));
  }
  std::shared_ptr<void> nachschlagen(std::type_index typ) override {
    std::lock_guard h(sperre_);
    auto it = verwaltet_.find(typ);
    return it == verwaltet_.end() ? nullptr : it->second;
  }

 private:
  void skript(std::string text) {
    im_hauptthread([this, text = std::move(text)] {
      if (view_)
        webkit_web_view_evaluate_javascript(view_, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
  }

  void setup_ausfuehren() {
    if (!reg_.setup) return;
    auto r = reg_.setup(*this);
    if (!r) {
      std::fprintf(stderr, "Nimbo Drive konnte nicht starten: %s\n", r.error().c_str());
      std::fflush(nullptr);
      _exit(1);
    }
  }

  gboolean schliessen_angefragt() {
    FensterEreignis e{FensterEreignis::Art::schliessen_angefragt};
    if (reg_.fenster) reg_.fenster(*fenster_, e);
    aufzeichnung().zeile(e.verhindert ? "schliessen verhindert" : "schliessen");
    if (e.verhindert) return TRUE;
    // The last window goes: the program ends as after an exit request.
    beenden(0);
    return FALSE;
  }

  static gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType typ,
                              gpointer) {
    // The page stays on its own origin: no navigation elsewhere, no new windows.
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* aktion =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(aktion));
      if (uri && std::string_view(uri).starts_with(ursprung)) return FALSE;
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    return FALSE;
  }

  void ausliefern(WebKitURISchemeRequest* anfrage) {
    auto fehler = [&](const std::string& text) {
      GError* e = g_error_new_literal(g_quark_from_static_string("nimbo"), 404, text.c_str());
      webkit_uri_scheme_request_finish_error(anfrage, e);
      g_error_free(e);
    };
    std::string_view uri = webkit_uri_scheme_request_get_uri(anfrage);
    if (!uri.starts_with(ursprung)) return fehler("Unbekannte Adresse");
    std::string pfad = webkit_uri_scheme_request_get_path(anfrage);
    if (pfad.empty() || pfad == "/") pfad = "/" + kontext_.fenster.front().seite;
    const Asset* asset = nullptr;
    for (const auto& a : kontext_.assets.tabelle)
      if (a.pfad == pfad) asset = &a;
    if (!asset) return fehler("Nicht gefunden: " + pfad);
    auto inhalt = brotli_entpacken(asset->brotli);
    if (!inhalt) return fehler(inhalt.error());

    std::string csp;
    if (pfad.ends_with(".html")) {
      auto hashes = kontext_.assets.globale_hashes;
      if (auto it = kontext_.assets.seiten_hashes.find(pfad); it != kontext_.assets.seiten_hashes.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
      auto seite = seite_ausliefern(std::move(*inhalt), kontext_.csp, hashes);
      if (!seite) return fehler(seite.error());
      *inhalt = std::move(seite->html);
      csp = std::move(seite->csp);
      aufzeichnung().zeile("csp " + csp);
    }
    auto* bytes = g_bytes_new(inhalt->data(), inhalt->size());
    auto* strom = g_memory_input_stream_new_from_bytes(bytes);
    auto* antwort = webkit_uri_scheme_response_new(strom, gint64(inhalt->size()));
    webkit_uri_scheme_response_set_content_type(antwort, inhaltstyp(pfad));
    auto* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!csp.empty()) soup_message_headers_append(kopf, "Content-Security-Policy", csp.c_str());
    // With own headers set, the content type must be among them too.
    soup_message_headers_append(kopf, "Content-Type", inhaltstyp(pfad));
    soup_message_headers_append(kopf, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(antwort, kopf);
    webkit_uri_scheme_request_finish_with_response(anfrage, antwort);
    g_object_unref(antwort);
    g_object_unref(strom);
    g_bytes_unref(bytes);
  }

  void nachricht(WebKitJavascriptResult* r) {
    // Only the page of our own origin may call.
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !std::string_view(uri).starts_with(ursprung)) return;
    auto* wert = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(wert)) return;
    char* text = jsc_value_to_string(wert);
    std::string nachricht = text;
    g_free(text);
    if (aufzeichnung().an()) {
      auto j = Json::parse(nachricht, nullptr, false);
      if (j.is_object() && j.contains("name") && j["name"].is_string())
        aufzeichnung().zeile("aufruf " + j["name"].get<std::string>());
    }
    bruecke_.nachricht(*this, nachricht, [this](std::string s) {
      if (aufzeichnung().an())
        aufzeichnung().zeile(s.find(",true,") != std::string::npos ? "antwort ok" : "antwort fehler");
      skript(std::move(s));
    });
  }

  void geladen() {
    aufzeichnung().zeile("geladen");
    geladen_ = true;
    bild_planen();
  }

  // Test recording: while the window is visible and the page loaded, a fresh picture of it every half
  // second (the web view paints on its own time); the first one after each showing is noted.
  void bild_planen() {
    if (!aufzeichnung().an() || bild_geplant_) return;
    bild_geplant_ = true;
    g_timeout_add(
        500,
        +[](gpointer selbst) -> gboolean {
          static_cast<AppLinux*>(selbst)->bild_nehmen();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // The web view's own rendering of what it shows: other windows on the same display cannot cover it.
  void bild_nehmen() {
    if (!geladen_ || !fenster_->sichtbar_) {
      bild_notiert_ = false;
      return;
    }
    if (bild_laeuft_) return;
    bild_laeuft_ = true;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* quelle, GAsyncResult* ergebnis, gpointer selbst) {
          auto* a = static_cast<AppLinux*>(selbst);
          a->bild_laeuft_ = false;
          auto* bild = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, nullptr);
          if (!bild) return;
          auto ziel = aufzeichnung().ordner() / "bild.png";
          auto tmp = aufzeichnung().ordner() / "bild.png.neu";
          if (a->fenster_->sichtbar_ &&
              cairo_surface_write_to_png(bild, tmp.c_str()) == CAIRO_STATUS_SUCCESS) {
            std::error_code f;
            std::filesystem::rename(tmp, ziel, f);
            if (!a->bild_notiert_)
              aufzeichnung().zeile("bild " + std::to_string(cairo_image_surface_get_width(bild)) + "x" +
                                   std::to_string(cairo_image_surface_get_height(bild)));
            a->bild_notiert_ = true;
          }
          cairo_surface_destroy(bild);
        },
        this);
  }

  tl::expected<std::shared_ptr<Tray>, std::string> tray_im_hauptthread(TrayVorlage v) {
    {
      std::lock_guard h(sperre_);
      if (trays_.count(v.id)) return tl::unexpected("Tray-Symbol " + v.id + " gibt es schon");
    }
    GError* fehler = nullptr;
    char* tmp = g_dir_make_tmp("nimbo-tray-XXXXXX", &fehler);
    if (!tmp) {
      std::string text = fehler ? fehler->message : "Kein temporärer Ordner";
      if (fehler) g_error_free(fehler);
      return tl::unexpected(text);
    }
    auto tray = std::make_shared<TrayLinux>(v.id, tmp);
    g_free(tmp);
    tray->indikator_ = app_indicator_new(v.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    auto* menu = gtk_menu_new();
    std::weak_ptr<TrayLinux> schwach = tray;
    for (const auto& m : v.menu) {
      if (m.trenner || m.id.empty()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      auto* item = gtk_menu_item_new_with_label(m.text.c_str());
      gtk_widget_set_sensitive(item, m.aktiv);
      auto* daten = new Auftrag(this, m.id);
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
            auto* p = static_cast<Auftrag*>(d);
            p->first->menu_gewaehlt(p->second);
          }),
          daten, +[](gpointer d, GClosure*) { delete static_cast<Auftrag*>(d); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      tray->eintraege_[m.id] = std::make_shared<EintragLinux>(m.id, item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(tray->indikator_, GTK_MENU(menu));
    // A middle click is the one click the indicator reports besides opening the menu; it arrives through
    // a hidden item.
    auto* klick = gtk_menu_item_new_with_label("");
    gtk_widget_set_no_show_all(klick, TRUE);
    g_signal_connect(
        klick, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer d) { static_cast<AppLinux*>(d)->tray_geklickt(); }), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), klick);
    app_indicator_set_secondary_activate_target(tray->indikator_, klick);
    if (!v.bild.rgba.empty() && !tray->bild_schreiben(v.bild))
      return tl::unexpected(std::string("Tray-Bild ungültig"));
    app_indicator_set_title(tray->indikator_, v.tooltip.c_str());
    app_indicator_set_status(tray->indikator_, APP_INDICATOR_STATUS_ACTIVE);
    tray->bei_menu = [this, f = v.bei_menu](const std::string& id) {
      if (f) f(*this, id);
    };
    tray->bei_klick = [this, f = v.bei_klick](const TrayEreignis& e) {
      if (f) f(*this, e);
    };
    std::lock_guard h(sperre_);
    trays_[v.id] = tray;
    aufzeichnung().zeile("tray angelegt " + v.id);
    return std::shared_ptr<Tray>(tray);
  }

  void menu_gewaehlt(const std::string& id) {
    std::function<void(const std::string&)> f;
    {
      std::lock_guard h(sperre_);
      for (auto& [_, t] : trays_)
        if (t->eintraege_.count(id)) f = t->bei_menu;
    }
    aufzeichnung().zeile("menu " + id);
    if (f) f(id);
  }

  void tray_geklickt() {
    std::function<void(const TrayEreignis&)> f;
    {
      std::lock_guard h(sperre_);
      if (!trays_.empty()) f = trays_.begin()->second->bei_klick;
    }
    if (f) f(TrayEreignis{TrayEreignis::Art::klick, TrayEreignis::Taste::mitte, true});
  }

  void annehmen(int hoerer) {
    int fd = accept4(hoerer, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only this user's own starts are heard.
    ucred wer{};
    socklen_t laenge = sizeof wer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &wer, &laenge) != 0 || wer.uid != getuid()) {
      close(fd);
      return;
    }
    auto* puffer = new Auftrag(this, {});
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](gint fd, GIOCondition, gpointer d) -> gboolean {
          auto* p = static_cast<Auftrag*>(d);
          char block[4096];
          auto n = read(fd, block, sizeof block);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
          if (n > 0 && p->second.size() + std::size_t(n) <= (1u << 20)) {
            p->second.append(block, std::size_t(n));
            return G_SOURCE_CONTINUE;
          }
          if (n == 0) {
            (void)!write(fd, "ok\n", 3);
            p->first->zweiter_start(p->second);
          }
          close(fd);
          return G_SOURCE_REMOVE;
        },
        puffer, +[](gpointer d) { delete static_cast<Auftrag*>(d); });
  }

  void zweiter_start(const std::string& text) {
    auto j = Json::parse(text, nullptr, false);
    std::vector<std::string> argumente;
    std::string ordner;
    if (j.is_object()) {
      if (auto a = j.find("argumente"); a != j.end() && a->is_array())
        for (const auto& x : *a)
          if (x.is_string()) argumente.push_back(x.get<std::string>());
      if (auto o = j.find("ordner"); o != j.end() && o->is_string()) ordner = o->get<std::string>();
    }
    aufzeichnung().zeile("zweiter start");
    if (reg_.zweiter_start) reg_.zweiter_start(*this, std::move(argumente), std::move(ordner));
  }

  Registrierung reg_;
  Kontext kontext_;
  Bruecke bruecke_;
  std::unique_ptr<FensterLinux> fenster_;
  WebKitWebView* view_ = nullptr;
  Einzelinstanz instanz_;
  std::mutex sperre_;
  std::map<std::type_index, std::shared_ptr<void>> verwaltet_;
  std::map<std::string, std::shared_ptr<TrayLinux>> trays_;
  bool geladen_ = false;
  bool bild_geplant_ = false;
  bool bild_notiert_ = false;
  bool bild_laeuft_ = false;
  int code_ = 0;
};

}  // namespace

tl::expected<void, std::string> plattform_laufen(Registrierung reg, Kontext kontext) {
  // The second start hands over before anything of its own exists: no display, window or tray needed.
  Einzelinstanz instanz;
  if (reg.zweiter_start) {
    auto e = einzelinstanz(kontext.identitaet.kennung);
    if (!e) return tl::unexpected("Einzelinstanz: " + e.error());
    if (e->uebergeben) {
      std::fflush(nullptr);
      _exit(0);
    }
    instanz = std::move(*e);
  }
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("Keine Anzeige verfügbar"));
  auto app = std::make_unique<AppLinux>(std::move(reg), std::move(kontext));
  app->hoeren(std::move(instanz));
  if (auto r = app->bauen(); !r) return r;
  int code = app->laufen();
  app->aufraeumen();
  std::fflush(nullptr);
  // Detached threads may still run; leave without running static destructors under them.
  _exit(code);
}

}  // namespace shell
