// The Secret Service through libsecret: one item per (service, user) attribute pair.

#include <libsecret/secret.h>

#include <memory>

#include "api/anmeldespeicher.h"

namespace api::speicher {

namespace {

// Built once and returned by address. Every store, lookup, clear and search in this file uses it,
// so all the items written here share one schema name and two attributes.
const SecretSchema* schema() {
  // Items are found by their attributes alone, whoever wrote them.
  static const SecretSchema s = {"de.nbm.drive.Anmeldung",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Lets a GError set by libsecret be freed on every return path; unique_ptr never calls the deleter
// for null.
struct FehlerFrei {
  void operator()(GError* f) const { g_error_free(f); }
};
using Fehler = std::unique_ptr<GError, FehlerFrei>;

// No session bus or no Secret Service: the store cannot be reached at all.
std::string beschreibung(const GError* f) {
  // Either f or its message may be null; both cases give a fixed text.
  const std::string text = f && f->message ? f->message : "unknown error";
  if (f && (f->domain == G_DBUS_ERROR || f->domain == G_IO_ERROR))
    return "Couldn't access platform secure storage: " + text;
  return "Platform secure storage failure: " + text;
}

// Another program may have written an item with the same attributes under another schema; storing
// ours does not replace it, so it goes afterwards and one entry remains.
void fremde_entfernen(const std::string& dienst, const std::string& benutzer) {
  // The table borrows its keys and values because it has no free functions. It is released before
  // dienst and benutzer could go out of scope.
  GHashTable* attribute = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attribute, const_cast<char*>("service"), const_cast<char*>(dienst.c_str()));
  g_hash_table_insert(attribute, const_cast<char*>("user"), const_cast<char*>(benutzer.c_str()));
  // SECRET_SEARCH_ALL returns every match and SECRET_SEARCH_UNLOCK asks to unlock locked items so
  // they can be deleted. Errors are discarded: a failed search returns null and nothing is
  // removed.
  GList* gefunden = secret_service_search_sync(
      nullptr, schema(), attribute, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
      nullptr, nullptr);
  g_hash_table_unref(attribute);
  for (GList* l = gefunden; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    gchar* name = secret_item_get_schema_name(item);
    // An item without a schema name counts as foreign; items under this schema, including the one
    // just stored, are kept.
    if (!name || std::string(name) != schema()->name)
      secret_item_delete_sync(item, nullptr, nullptr);  // best effort
    g_free(name);
  }
  // Frees the list and drops one reference on each item.
  g_list_free_full(gefunden, g_object_unref);
}

}  // namespace

// Only empty names are refused here; the Windows version also checks lengths.
tl::expected<Eintrag, std::string> Eintrag::oeffnen(const std::string& d, const std::string& b) {
  if (d.empty() || b.empty())
    return tl::unexpected(std::string("Name außerhalb der Grenzen der Anmeldeverwaltung"));
  return Eintrag(d, b);
}

tl::expected<void, std::string> Eintrag::schreiben(const std::string& text) const {
  // Checked before anything is written, so a text that is too long leaves any existing item
  // untouched.
  if (auto zu_gross = zu_lang(text)) return tl::unexpected(*zu_gross);
  GError* roh = nullptr;
  // Lookups use only the attributes, never this label.
  const std::string bezeichnung = "Nimbo Drive (" + ziel() + ")";
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, bezeichnung.c_str(),
                                                 text.c_str(), nullptr, &roh, "service", dienst_.c_str(),
                                                 "user", benutzer_.c_str(), nullptr);
  // Owned before the check, so the error is freed whether or not the store failed.
  Fehler fehler(roh);
  if (!ok) return tl::unexpected(beschreibung(fehler.get()));
  // Runs only after a successful store, so a failed write never removes the only remaining copy.
  fremde_entfernen(dienst_, benutzer_);
  return {};
}

tl::expected<std::string, std::string> Eintrag::lesen() const {
  GError* roh = nullptr;
  gchar* geheim = secret_password_lookup_sync(schema(), nullptr, &roh, "service", dienst_.c_str(), "user",
                                              benutzer_.c_str(), nullptr);
  // A failed lookup also returns null, so the error is checked before the missing case.
  Fehler fehler(roh);
  if (fehler) return tl::unexpected(beschreibung(fehler.get()));
  // Null without an error means that no item matched.
  if (!geheim) return tl::unexpected(std::string("No matching entry found in secure storage"));
  std::string text(geheim);
  // The secret is copied out first, because secret_password_free clears the memory before freeing
  // it.
  secret_password_free(geheim);
  // The stored value may be arbitrary bytes; a value that is not UTF-8 is refused here instead of
  // being passed on.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return tl::unexpected(std::string("Geheimnis ist kein UTF-8"));
  return text;
}

tl::expected<void, std::string> Eintrag::loeschen() const {
  GError* roh = nullptr;
  // Clears every item that matches both attributes.
  const gboolean geloescht = secret_password_clear_sync(schema(), nullptr, &roh, "service", dienst_.c_str(),
                                                        "user", benutzer_.c_str(), nullptr);
  Fehler fehler(roh);
  if (fehler) return tl::unexpected(beschreibung(fehler.get()));
  // FALSE without an error means nothing matched.
  if (!geloescht) return tl::unexpected(std::string("No matching entry found in secure storage"));
  return {};
}

}  // namespace api::speicher
