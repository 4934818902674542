// The tray on Linux: an Ayatana AppIndicator whose pictures are PNG files in a folder of this run in the
// program's runtime place, and a GTK menu. Menu choices and the middle click go to the tray whose menu
// raised them.

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "basis/ordner_linux.h"
#include "basis/os_fehler.h"
#include "shell/gtk_app_linux.h"

namespace shell::gtk {

using basis::Fd;

namespace {

class EintragLinux final : public MenuEintrag {
 public:
  EintragLinux(std::string id, GtkWidget* w) : id_(std::move(id)), w_(GTK_WIDGET(g_object_ref(w))) {}
  ~EintragLinux() override {
    im_hauptthread([w = w_] { g_object_unref(w); });
  }
  std::string id() const override { return id_; }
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

}  // namespace

class TrayLinux final : public Tray, public std::enable_shared_from_this<TrayLinux> {
 public:
  TrayLinux(std::string id, std::filesystem::path ordner, basis::Fd sperre)
      : id_(std::move(id)), ordner_(std::move(ordner)), sperre_(std::move(sperre)) {}
  ~TrayLinux() override {
    entfernen();
    if (indikator_) g_object_unref(indikator_);
  }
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
    // The picture by its full path, no theme path: the indicator's fallback walks a theme path list past
    // its end (a read beyond the array that AddressSanitizer catches).
    app_indicator_set_icon_full(indikator_, datei.c_str(), id_.c_str());
    std::error_code f;
    if (!letztes_.empty()) std::filesystem::remove(letztes_, f);
    letztes_ = datei;
    return true;
  }

  std::string id_;
  std::filesystem::path ordner_;
  basis::Fd sperre_;  // held while the icon lives: the folder is in use
  AppIndicator* indikator_ = nullptr;
  std::map<std::string, std::shared_ptr<EintragLinux>> eintraege_;
  std::function<void(const std::string&)> bei_menu;
  std::function<void(const TrayEreignis&)> bei_klick;

 private:
  unsigned nummer_ = 0;
  std::filesystem::path letztes_;
};

namespace {

// What a menu item carries to its handler: the tray it belongs to (weakly: the item may outlive it)
// and the entry's id.
struct Auswahl {
  std::weak_ptr<TrayLinux> tray;
  std::string id;
};

void eintrag_verbinden(GtkWidget* item, std::weak_ptr<TrayLinux> tray, std::string id) {
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
        auto* a = static_cast<Auswahl*>(d);
        auto t = a->tray.lock();
        if (!t) return;
        if (a->id.empty()) {
          if (t->bei_klick)
            t->bei_klick(TrayEreignis{TrayEreignis::Art::klick, TrayEreignis::Taste::mitte, true});
        } else if (t->bei_menu) {
          t->bei_menu(a->id);
        }
      }),
      new Auswahl{std::move(tray), std::move(id)},
      +[](gpointer d, GClosure*) { delete static_cast<Auswahl*>(d); }, GConnectFlags(0));
}

}  // namespace

namespace {

// The lock file in each picture folder: a running program holds it.
constexpr const char* sperrdatei = ".sperre";

// The names in an opened folder, "." and ".." left out; none when it cannot be listed.
std::vector<std::string> namen_in(int ordner) {
  std::vector<std::string> namen;
  Fd fd(openat(ordner, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* liste = fd ? fdopendir(fd.get()) : nullptr;
  if (!liste) return namen;
  fd.loslassen();  // the listing owns it now
  while (auto* e = readdir(liste))
    if (std::string n = e->d_name; n != "." && n != "..") namen.push_back(std::move(n));
  closedir(liste);
  return namen;
}

// Removes the picture folders that earlier runs of this user's program left behind (a killed program
// removes nothing): only names of our pattern, only folders of this user, only plain files in them, never
// through a link, and never a folder whose lock a running program holds.
void reste_entfernen(int ort, const std::string& muster) {
  for (const auto& name : namen_in(ort)) {
    if (name.size() != muster.size() + 6 || !name.starts_with(muster)) continue;
    struct stat st {};
    if (fstatat(ort, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid())
      continue;
    Fd ordner(openat(ort, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!ordner) continue;
    Fd sperre(openat(ordner.get(), sperrdatei, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (sperre && flock(sperre.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running program's
    for (const auto& d : namen_in(ordner.get())) {
      struct stat ds {};
      if (fstatat(ordner.get(), d.c_str(), &ds, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(ds.st_mode))
        unlinkat(ordner.get(), d.c_str(), 0);
    }
    unlinkat(ort, name.c_str(), AT_REMOVEDIR);  // fails, as it should, when anything else was in it
  }
}

}  // namespace

tl::expected<std::shared_ptr<TrayLinux>, std::string> tray_bauen(App& app, const TrayVorlage& v) {
  // This runs after the single-instance check: a later start has handed over and ended before it.
  const auto& kennung = app.kontext().identitaet.kennung;
  auto ort = basis::laufzeitort(kennung, "tray");
  if (!ort) return tl::unexpected(ort.error());
  const auto muster = kennung + "-" + v.id + "-";
  reste_entfernen(ort->ordner.get(), muster);
  std::string vorlage = (ort->pfad / (muster + "XXXXXX")).string();
  if (!mkdtemp(vorlage.data())) return tl::unexpected(basis::os_fehler(errno));
  Fd sperre(open((std::filesystem::path(vorlage) / sperrdatei).c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!sperre || flock(sperre.get(), LOCK_EX | LOCK_NB) != 0) {
    auto text = basis::os_fehler(errno);
    std::error_code f;
    std::filesystem::remove_all(vorlage, f);
    return tl::unexpected(text);
  }
  auto tray = std::make_shared<TrayLinux>(v.id, vorlage, std::move(sperre));
  tray->indikator_ = app_indicator_new(v.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  auto* menu = gtk_menu_new();
  for (const auto& m : v.menu) {
    if (m.trenner || m.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    auto* item = gtk_menu_item_new_with_label(m.text.c_str());
    gtk_widget_set_sensitive(item, m.aktiv);
    eintrag_verbinden(item, tray, m.id);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    tray->eintraege_[m.id] = std::make_shared<EintragLinux>(m.id, item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(tray->indikator_, GTK_MENU(menu));
  // A middle click is the one click the indicator reports besides opening the menu; it arrives through
  // a hidden item of this tray's menu (the empty id stands for the click).
  auto* klick = gtk_menu_item_new_with_label("");
  gtk_widget_set_no_show_all(klick, TRUE);
  eintrag_verbinden(klick, tray, "");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), klick);
  app_indicator_set_secondary_activate_target(tray->indikator_, klick);
  if (!v.bild.rgba.empty() && !tray->bild_schreiben(v.bild))
    return tl::unexpected(std::string("Tray-Bild ungültig"));
  app_indicator_set_title(tray->indikator_, v.tooltip.c_str());
  app_indicator_set_status(tray->indikator_, APP_INDICATOR_STATUS_ACTIVE);
  tray->bei_menu = [&app, f = v.bei_menu](const std::string& id) {
    if (f) f(app, id);
  };
  tray->bei_klick = [&app, f = v.bei_klick](const TrayEreignis& e) {
    if (f) f(app, e);
  };
  return tray;
}

void tray_entfernen(TrayLinux& tray) { tray.entfernen(); }

std::shared_ptr<Tray> als_tray(std::shared_ptr<TrayLinux> tray) { return tray; }

}  // namespace shell::gtk
