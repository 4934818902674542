/*
 * Reads and drives the program's tray menu over the D-Bus session bus, as a tray host would.
 * finden scans the bus's unique connection names for one whose object at pfad_/Menu introspects as
 * com.canonical.dbusmenu, and records that name and its process id. eintraege, titel and klicken
 * address that name, so finden must have succeeded first. Every bus call goes through rufen, which
 * opens the session bus and makes one synchronous call that checks the reply type.
 */
#include "support/tray_linux.h"

#include <gio/gio.h>

#include <memory>

namespace testhilfe {

namespace {

struct VariantFrei {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFrei>;

struct FehlerFrei {
  void operator()(GError* f) const { g_error_free(f); }
};

// A method call on the session bus; the reply or the bus's error text.
tl::expected<Variant, std::string> rufen(const std::string& ziel, const std::string& pfad,
                                         const char* schnittstelle, const char* methode, GVariant* argumente,
                                         const char* antworttyp, int zeitlimit_ms = 30000) {
  GError* f = nullptr;
  // g_bus_get_sync returns a reference to the shared connection, and that reference is dropped
  // again after the call.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &f);
  if (!bus) {
    std::unique_ptr<GError, FehlerFrei> halter(f);
    return tl::unexpected(std::string("Sitzungsbus: ") + f->message);
  }
  // Passing a reply type makes GIO treat a reply of any other signature as an error instead of
  // handing it back.
  GVariant* antwort = g_dbus_connection_call_sync(
      bus, ziel.c_str(), pfad.c_str(), schnittstelle, methode, argumente,
      antworttyp ? G_VARIANT_TYPE(antworttyp) : nullptr, G_DBUS_CALL_FLAGS_NONE, zeitlimit_ms, nullptr, &f);
  g_object_unref(bus);
  if (!antwort) {
    std::unique_ptr<GError, FehlerFrei> halter(f);
    return tl::unexpected(std::string(methode) + ": " + f->message);
  }
  return Variant(antwort);
}

std::string text_von(GVariant* eigenschaften, const char* schluessel, const char* sonst) {
  const char* t = nullptr;
  // "&s" borrows the string from the dictionary, and it becomes a std::string on return. A missing
  // key, or one of another type, gives sonst.
  return g_variant_lookup(eigenschaften, schluessel, "&s", &t) ? t : sonst;
}

}  // namespace

TrayMenue::TrayMenue(std::string id) : pfad_("/org/ayatana/NotificationItem/" + id) {}

bool TrayMenue::finden() {
  auto namen = rufen("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                     nullptr, "(as)");
  if (!namen) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(namen->get(), "(as)", &iter);
  const char* name = nullptr;
  std::string gefunden;
  while (gefunden.empty() && g_variant_iter_next(iter, "&s", &name)) {
    // Only unique names, which start with ':', are asked; well-known names would lead to the same
    // connections again.
    if (name[0] != ':') continue;
    // Not every peer on the bus answers (the accessibility registry does not): a short limit each, as
    // the caller asks again anyway.
    auto xml = rufen(name, pfad_ + "/Menu", "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                     "(s)", 2000);
    if (!xml) continue;
    const char* text = nullptr;
    g_variant_get(xml->get(), "(&s)", &text);
    if (std::string(text).find("com.canonical.dbusmenu") != std::string::npos) gefunden = name;
  }
  g_variant_iter_free(iter);
  if (gefunden.empty()) return false;
  // Asks for the process that owns the connection, so a test can match the menu to the program it
  // started.
  auto pid = rufen("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetConnectionUnixProcessID", g_variant_new("(s)", gefunden.c_str()), "(u)");
  if (!pid) return false;
  guint32 wert = 0;
  g_variant_get(pid->get(), "(u)", &wert);
  name_ = gefunden;
  pid_ = static_cast<pid_t>(wert);
  return true;
}

tl::expected<std::vector<TrayMenue::Eintrag>, std::string> TrayMenue::eintraege() {
  if (name_.empty()) return tl::unexpected(std::string("kein Tray-Menü gefunden"));
  const char* namen[] = {"label", "visible", "enabled", nullptr};
  // Parent 0 is the root. Depth 1 returns only its direct children, and only the three named
  // properties are asked for.
  auto layout = rufen(name_, pfad_ + "/Menu", "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii^as)", 0, 1, namen), "(u(ia{sv}av))");
  if (!layout) return tl::unexpected(layout.error());
  std::vector<Eintrag> liste;
  // The reply is (revision, (id, properties, children)). Child 1 is the root layout, and its child
  // 2 is the array of wrapped children.
  Variant wurzel(g_variant_get_child_value(layout->get(), 1));
  Variant kinder(g_variant_get_child_value(wurzel.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(kinder.get()); ++i) {
    Variant verpackt(g_variant_get_child_value(kinder.get(), i));
    Variant kind(g_variant_get_variant(verpackt.get()));
    Eintrag e;
    Variant eigenschaften(g_variant_get_child_value(kind.get(), 1));
    g_variant_get_child(kind.get(), 0, "i", &e.id);
    e.label = text_von(eigenschaften.get(), "label", "");
    // Entries without visible or enabled keep the defaults of Eintrag, which are true.
    gboolean b = TRUE;
    if (g_variant_lookup(eigenschaften.get(), "visible", "b", &b)) e.sichtbar = b;
    if (g_variant_lookup(eigenschaften.get(), "enabled", "b", &b)) e.an = b;
    liste.push_back(std::move(e));
  }
  return liste;
}

std::string TrayMenue::label_von(std::size_t n) {
  auto liste = eintraege();
  if (!liste) return {};
  for (const auto& e : *liste) {
    if (!e.sichtbar || e.label.empty()) continue;
    // n counts only visible, labelled entries. For "Status", a hidden "X", "" and "Beenden", n = 1
    // gives "Beenden".
    if (n-- == 0) return e.label;
  }
  return {};
}

tl::expected<std::string, std::string> TrayMenue::titel() {
  if (name_.empty()) return tl::unexpected(std::string("kein Tray-Menü gefunden"));
  auto r = rufen(name_, pfad_, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), "(v)");
  if (!r) return tl::unexpected(r.error());
  Variant wert;
  {
    GVariant* v = nullptr;
    // The (v) reply unwraps to an owned variant, which wert releases.
    g_variant_get(r->get(), "(v)", &v);
    wert.reset(v);
  }
  if (!g_variant_is_of_type(wert.get(), G_VARIANT_TYPE_STRING))
    return tl::unexpected(std::string("Title: kein Text"));
  return std::string(g_variant_get_string(wert.get(), nullptr));
}

tl::expected<void, std::string> TrayMenue::klicken(const std::string& label) {
  auto liste = eintraege();
  if (!liste) return tl::unexpected(liste.error());
  for (const auto& e : *liste) {
    if (!e.sichtbar || e.label != label) continue;
    auto r = rufen(name_, pfad_ + "/Menu", "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!r) return tl::unexpected(r.error());
    return {};
  }
  return tl::unexpected("kein Eintrag „" + label + "“ im Tray-Menü");
}

}  // namespace testhilfe
