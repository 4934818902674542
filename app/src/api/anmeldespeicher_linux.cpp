// The Secret Service through libsecret: one item per (service, user) attribute pair.

#include <libsecret/secret.h>

#include <memory>

#include "api/anmeldespeicher.h"

namespace api::speicher {

namespace {

const SecretSchema* schema() {
  // Items are found by their attributes alone, whoever wrote them.
  static const SecretSchema s = {"de.nbm.drive.Anmeldung",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct FehlerFrei {
  void operator()(GError* f) const { g_error_free(f); }
};
using Fehler = std::unique_ptr<GError, FehlerFrei>;

// No session bus or no Secret Service: the store cannot be reached at all.
std::string beschreibung(const GError* f) {
  const std::string text = f && f->message ? f->message : "unknown error";
  if (f && (f->domain == G_DBUS_ERROR || f->domain == G_IO_ERROR))
    return "Couldn't access platform secure storage: " + text;
  return "Platform secure storage failure: " + text;
}

}  // namespace

tl::expected<Eintrag, std::string> Eintrag::oeffnen(const std::string& d, const std::string& b) {
  if (d.empty() || b.empty()) return tl::unexpected(std::string("Name außerhalb der Grenzen der Anmeldeverwaltung"));
  return Eintrag(d, b);
}

tl::expected<void, std::string> Eintrag::schreiben(const std::string& text) const {
  if (auto zu_gross = zu_lang(text)) return tl::unexpected(*zu_gross);
  GError* roh = nullptr;
  const std::string bezeichnung = "Nimbo Drive (" + ziel() + ")";
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, bezeichnung.c_str(),
                                                 text.c_str(), nullptr, &roh, "service", dienst_.c_str(), "user",
                                                 benutzer_.c_str(), nullptr);
  Fehler fehler(roh);
  if (!ok) return tl::unexpected(beschreibung(fehler.get()));
  return {};
}

tl::expected<std::string, std::string> Eintrag::lesen() const {
  GError* roh = nullptr;
  gchar* geheim = secret_password_lookup_sync(schema(), nullptr, &roh, "service", dienst_.c_str(), "user",
                                              benutzer_.c_str(), nullptr);
  Fehler fehler(roh);
  if (fehler) return tl::unexpected(beschreibung(fehler.get()));
  if (!geheim) return tl::unexpected(std::string("No matching entry found in secure storage"));
  std::string text(geheim);
  secret_password_free(geheim);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return tl::unexpected(std::string("Geheimnis ist kein UTF-8"));
  return text;
}

tl::expected<void, std::string> Eintrag::loeschen() const {
  GError* roh = nullptr;
  const gboolean geloescht = secret_password_clear_sync(schema(), nullptr, &roh, "service", dienst_.c_str(), "user",
                                                        benutzer_.c_str(), nullptr);
  Fehler fehler(roh);
  if (fehler) return tl::unexpected(beschreibung(fehler.get()));
  if (!geloescht) return tl::unexpected(std::string("No matching entry found in secure storage"));
  return {};
}

}  // namespace api::speicher
