// The floor the bench measures Nimbo Drive against: the least a GTK 3 tray program costs while it
// waits. One indicator icon with a picture of its own, one hidden window, no web view. Ends on SIGTERM
// or SIGINT; writes "bereit" to standard output once its main loop runs.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kante = 32;

gboolean beenden(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "boden: keine Anzeige\n");
    return 1;
  }
  // The icon comes from a PNG in a private folder, as the program's own does.
  char* ordner = g_dir_make_tmp("nimbo-boden-XXXXXX", nullptr);
  if (!ordner) return 1;
  auto* bild = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kante, kante);
  gdk_pixbuf_fill(bild, 0x3a7bd5ff);
  auto datei = std::string(ordner) + "/boden-1.png";
  if (!gdk_pixbuf_save(bild, datei.c_str(), "png", nullptr, nullptr)) return 1;
  g_object_unref(bild);

  auto* indikator = app_indicator_new("nimbo-boden", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indikator, ordner);
  app_indicator_set_icon_full(indikator, "boden-1", "boden");
  auto* menu = gtk_menu_new();
  auto* eintrag = gtk_menu_item_new_with_label("Beenden");
  g_signal_connect(eintrag, "activate", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), eintrag);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indikator, GTK_MENU(menu));
  app_indicator_set_title(indikator, "Boden");
  app_indicator_set_status(indikator, APP_INDICATOR_STATUS_ACTIVE);

  // Created like the program's window "main", and never shown.
  auto* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(fenster), "Boden");
  gtk_window_set_default_size(GTK_WINDOW(fenster), 460, 640);

  g_unix_signal_add(SIGTERM, beenden, nullptr);
  g_unix_signal_add(SIGINT, beenden, nullptr);
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer) -> gboolean {
        std::printf("bereit\n");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  gtk_main();

  app_indicator_set_status(indikator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indikator);
  gtk_widget_destroy(fenster);
  std::error_code f;
  std::filesystem::remove_all(ordner, f);
  g_free(ordner);
  return 0;
}
