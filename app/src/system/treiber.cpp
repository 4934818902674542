// Download and digest check of the driver package, and the meaning of the installer's exit code.

#include <fmt/format.h>
#include <gcrypt.h>

#include "basis/gcrypt.h"
#include "netz/netz.h"
#include "system/system.h"

namespace nimbo::system {

namespace {

const std::string nicht_geladen = "Treiber konnte nicht geladen werden: ";

}  // namespace

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    text.push_back(ziffern[b >> 4]);
    text.push_back(ziffern[b & 0x0f]);
  }
  return text;
}

std::string hex_text(std::string_view bytes) {
  return hex_text(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

tl::expected<std::string, std::string> winfsp_laden(const std::string& adresse,
                                                    const std::string& pruefsumme) {
  // The client's defaults: no overall limit, 30 s to connect, five redirects, its own user agent.
  netz::Anfrage anfrage;
  anfrage.url = adresse;
  anfrage.koerper_grenze = winfsp_groesste_datei;
  auto antwort = netz::senden(anfrage);
  if (!antwort) return tl::unexpected(nicht_geladen + antwort.error());
  if (antwort->status >= 400) {
    return tl::unexpected(nicht_geladen + "HTTP-Status " + netz::status_text(*antwort));
  }

  // libgcrypt is started once at the program's start; a digest without it cannot be trusted.
  if (!basis::gcrypt_bereit()) return tl::unexpected(nicht_geladen + "Prüfsumme nicht verfügbar");
  std::uint8_t digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, antwort->koerper.data(), antwort->koerper.size());
  if (hex_text(std::span<const std::uint8_t>(digest, sizeof digest)) != pruefsumme)
    return tl::unexpected(std::string("Die geladene Treiberdatei ist beschädigt (Prüfsumme stimmt nicht)."));
  return std::move(antwort->koerper);
}

tl::expected<void, std::string> installer_ergebnis(std::int32_t code, bool (*vorhanden)()) {
  switch (code) {
    case 0:
    case 1641:  // success, restart started by the installer
    case 3010:  // success, restart needed; none is started
      if (vorhanden()) return {};
      return tl::unexpected(std::string("Der Treiber ist nach der Installation nicht auffindbar."));
    case 1602:
      return tl::unexpected(
          std::string("Die Installation wurde abgebrochen. Bitte die Windows-Abfrage mit „Ja“ bestätigen."));
    default:
      return tl::unexpected(fmt::format("Die Treiber-Installation ist fehlgeschlagen (Code {}).", code));
  }
}

tl::expected<void, std::string> winfsp_installieren() {
  return winfsp_installieren_von(winfsp_adresse, winfsp_pruefsumme);
}

std::string fehlertext(const std::error_code& fehler) {
  if (fehler.category() == std::system_category())
    return fehlertext_os(static_cast<unsigned long>(fehler.value()));
  return fmt::format("{} (os error {})", fehler.message(), fehler.value());
}

}  // namespace nimbo::system
