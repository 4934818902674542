// The tray icon: the status dot on the built-in picture, the status text, the menu and the click.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lib/kern.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace nimbo {

extern const unsigned char tray_basis[];
extern const std::size_t tray_basis_groesse;

// A view over the embedded PNG bytes; nothing is copied or decoded here.
std::span<const std::uint8_t> tray_basis_png() { return {tray_basis, tray_basis_groesse}; }

// Order matters: "verbunden" with pending uploads is tested before plain "verbunden". Any phase
// not listed, including an empty one, reads "Getrennt".
std::string statustext(const laufwerk::Anzeige& a) {
  if (a.phase == "fehler") return "Getrennt – Problem";
  if (a.phase == "verbinde") return "Verbindet …";
  if (a.phase == "verbunden" && a.uploads > 0)
    return fmt::format("Lädt hoch ({}) – bitte nicht ausschalten", a.uploads);
  if (a.phase == "verbunden") return fmt::format("Verbunden – Laufwerk {}:", a.buchstabe);
  if (a.phase == "abgemeldet") return "Abgemeldet";
  return "Getrennt";
}

// The upload count only changes the colour in phase "verbunden". Any phase not listed gets the
// last colour.
std::array<std::uint8_t, 3> punkt_farbe(const std::string& phase, std::uint64_t uploads) {
  if (phase == "verbinde") return {234, 170, 30};
  if (phase == "verbunden")
    return uploads > 0 ? std::array<std::uint8_t, 3>{47, 119, 209} : std::array<std::uint8_t, 3>{34, 160, 90};
  if (phase == "fehler" || phase == "abgemeldet") return {220, 70, 60};
  return {148, 163, 184};
}

std::array<std::uint8_t, 4> punkt_mischen(std::array<std::uint8_t, 4> alt, float d,
                                          std::array<std::uint8_t, 3> farbe) {
  if (d > 8.5f) return alt;
  float c[3];
  float l = 1.0f;
  if (d <= 5.5f) {
    for (int i = 0; i < 3; ++i) c[i] = float(farbe[i]);
  } else if (d <= 7.5f) {
    c[0] = c[1] = c[2] = 255.0f;
  } else {
    l = 8.5f - d;
    c[0] = c[1] = c[2] = 255.0f * l;
  }
  // Clamped, then truncated towards zero: never rounded.
  auto wert = [](float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f)); };
  std::array<std::uint8_t, 4> neu{};
  for (int i = 0; i < 3; ++i) neu[i] = wert(c[i] + float(alt[i]) * (1.0f - l));
  // Alpha only grows, so the ring's fading edge never makes an opaque icon pixel more transparent.
  neu[3] = wert(std::max(float(alt[3]), 255.0f * l));
  return neu;
}

shell::TrayBild tray_symbol_aus(std::span<const std::uint8_t> png, const std::string& phase,
                                std::uint64_t uploads) {
  const auto farbe = punkt_farbe(phase, uploads);
  int w = 0, h = 0, kanaele = 0;
  // Asking for 4 channels makes the buffer RGBA whatever the PNG holds, so w*h*4 bytes are copied.
  // kanaele only receives the file's own channel count.
  auto* pixel = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &kanaele, 4);
  // An undecodable embedded picture is treated as a broken invariant, not as a runtime condition.
  if (!pixel) throw KaputteInvariante("Symbol");
  shell::TrayBild bild;
  bild.breite = std::uint32_t(w);
  bild.hoehe = std::uint32_t(h);
  bild.rgba.assign(pixel, pixel + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(pixel);
  // The centre sits 7.5 px in from the right and bottom edges. Example, 32×32: centre (24.5,
  // 24.5). Pixel (31, 31) has d ≈ 9.19 and is untouched. Pixel (31, 24) has d ≈ 6.52 and falls in
  // the white ring.
  const float cx = float(w) - 7.5f, cy = float(h) - 7.5f;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      auto* p = &bild.rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      auto neu = punkt_mischen({p[0], p[1], p[2], p[3]}, d, farbe);
      std::copy(neu.begin(), neu.end(), p);
    }
  }
  return bild;
}

shell::TrayBild tray_symbol(const std::string& phase, std::uint64_t uploads) {
  return tray_symbol_aus(tray_basis_png(), phase, uploads);
}

// The entry with id "status" is the one tray_vorlage looks up to replace its initial "Getrennt"
// with the current text.
std::vector<shell::MenuVorlage> tray_menue_eintraege() {
  return {
      {"status", "Getrennt", false, false},         {"", "", true, true},
      {"oeffnen", "Laufwerk öffnen", true, false},  {"neu", "Neu verbinden", true, false},
      {"fenster", "Fenster anzeigen", true, false}, {"", "", true, true},
      {"abmelden", "Abmelden …", true, false},      {"beenden", "Beenden", true, false},
  };
}

std::string tray_titel(const laufwerk::Anzeige& anzeige) { return "Nimbo Drive – " + statustext(anzeige); }

// Builds the tray from the first display state. Icon, tooltip and status entry all come from the
// same Anzeige, so they start consistent.
shell::TrayVorlage tray_vorlage(const laufwerk::Anzeige& anfang) {
  shell::TrayVorlage vorlage;
  vorlage.id = tray_id;
  vorlage.bild = tray_symbol(anfang.phase, anfang.uploads);
  vorlage.tooltip = tray_titel(anfang);
  vorlage.menu = tray_menue_eintraege();
  for (auto& m : vorlage.menu)
    if (m.id == "status") m.text = statustext(anfang);
  vorlage.menu_bei_linksklick = false;
  vorlage.bei_menu = tray_menue;
  vorlage.bei_klick = tray_klick;
  return vorlage;
}

// If the tray with tray_id is not found, icon and tooltip are skipped, but the status entry and
// zustand_senden still run. The PNG is decoded again on every call.
void tray_aktualisieren(shell::App& app, const std::shared_ptr<shell::MenuEintrag>& status_eintrag,
                        const laufwerk::Anzeige& anzeige) {
  const auto text = statustext(anzeige);
  if (auto tray = app.tray(tray_id)) {
    (*tray)->bild_setzen(tray_symbol(anzeige.phase, anzeige.uploads));
    (*tray)->tooltip_setzen(tray_titel(anzeige));
  }
  if (status_eintrag) status_eintrag->text_setzen(text);
  zustand_senden(app);
}

// Unknown ids do nothing. "abmelden" shows the window before sending the "frage" event, so the
// question lands in a visible window.
void tray_menue(shell::App& app, const std::string& id) {
  if (id == "oeffnen") {
    laufwerk_oeffnen(*app_zustand(app));
  } else if (id == "neu") {
    verbinden(*app_zustand(app));
  } else if (id == "fenster") {
    fenster_zeigen(app);
  } else if (id == "abmelden") {
    fenster_zeigen(app);
    app.senden("frage", "abmelden");
  } else if (id == "beenden") {
    beenden_anfragen(app);
  }
}

// Only the release of a click with fenster_taste() counts, so one click shows the window once.
// Presses and other buttons are ignored.
void tray_klick(shell::App& app, const shell::TrayEreignis& e) {
  if (e.art == shell::TrayEreignis::Art::klick && e.taste == fenster_taste() && e.losgelassen)
    fenster_zeigen(app);
}

}  // namespace nimbo
