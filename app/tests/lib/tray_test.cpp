// The tray: status texts, the dot's colours and pixel rules on the built-in picture, the refresh and the
// menu and click handlers (against the shell stand-in).

#include <gtest/gtest.h>

#include <cmath>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "lib/kern.h"
#include "support/hilfen.h"
#include "support/shell_stellvertreter.h"

namespace {

using Farbe = std::array<std::uint8_t, 3>;
using Pixel = std::array<std::uint8_t, 4>;

// The dot colours that punkt_farbe must return for each phase, in RGB.
const Farbe gelb{234, 170, 30}, gruen{34, 160, 90}, blau{47, 119, 209}, rot{220, 70, 60}, grau{148, 163, 184};

TEST(Tray, StatustextFolgtPhaseUploadsUndBuchstabe) {
  struct Fall {
    std::string phase;
    std::uint64_t uploads;
    char buchstabe;
    std::string text;
  };
  // Uploads appear only in the "verbunden" phase, and even the largest uint64 is printed in full.
  // Any phase that is not known, including "Verbunden" and the empty string, reads "Getrennt".
  const Fall faelle[] = {
      {"fehler", 4, 'Q', "Getrennt \u2013 Problem"},
      {"verbinde", 0, 'Q', "Verbindet \u2026"},
      {"verbunden", 3, 'Q', "L\u00e4dt hoch (3) \u2013 bitte nicht ausschalten"},
      {"verbunden", 18446744073709551615ull, 'Q',
       "L\u00e4dt hoch (18446744073709551615) \u2013 bitte nicht ausschalten"},
      {"verbunden", 0, 'Q', "Verbunden \u2013 Laufwerk Q:"},
      {"verbunden", 0, 'B', "Verbunden \u2013 Laufwerk B:"},
      {"abgemeldet", 2, 'Q', "Abgemeldet"},
      {"getrennt", 0, 'Q', "Getrennt"},
      {"Verbunden", 0, 'Q', "Getrennt"},
      {"", 0, 'Q', "Getrennt"},
  };
  for (const auto& f : faelle) {
    laufwerk::Anzeige a{f.phase, "m", "h", f.uploads, 0, f.buchstabe};
    EXPECT_EQ(nimbo::statustext(a), f.text) << f.phase << " " << f.uploads;
  }
}

TEST(Tray, PunktfarbeJePhaseUndUploads) {
  struct Fall {
    std::string phase;
    std::uint64_t uploads;
    Farbe farbe;
  };
  // Yellow while connecting, whatever the uploads. Green when connected with none pending, blue
  // from one upload on. Red for error and logged-out. Grey for everything else.
  const Fall faelle[] = {{"verbinde", 5, gelb}, {"verbunden", 0, gruen}, {"verbunden", 1, blau},
                         {"fehler", 0, rot},    {"abgemeldet", 0, rot},  {"getrennt", 0, grau},
                         {"irgendwas", 9, grau}};
  for (const auto& f : faelle) EXPECT_EQ(nimbo::punkt_farbe(f.phase, f.uploads), f.farbe) << f.phase;
}

TEST(Tray, PixelregelnDesPunkts) {
  struct Fall {
    Pixel alt;
    float d;
    Pixel neu;
  };
  // d is the distance from the dot's centre. Dot colour and white band replace the pixel fully.
  // Between 7.5 and 8.5 white is mixed in with weight 8.5 − d and the result truncated: at 8.25
  // the weight is 0.25, so red becomes 63.75 + 100 · 0.75 = 138.75, giving 138.
  const Fall faelle[] = {
      {{0, 0, 0, 0}, 8.0f, {127, 127, 127, 127}},      // soft edge, half covered, truncated
      {{0, 0, 0, 0}, 8.6f, {0, 0, 0, 0}},              // outside: unchanged
      {{9, 9, 9, 9}, 8.5f, {9, 9, 9, 9}},              // the edge itself adds nothing
      {{0, 0, 0, 0}, 7.0f, {255, 255, 255, 255}},      // white band
      {{10, 20, 30, 40}, 7.5f, {255, 255, 255, 255}},  // the band hides the old pixel
      {{10, 20, 30, 40}, 5.5f, {34, 160, 90, 255}},    // the dot itself
      {{10, 20, 30, 40}, 0.0f, {34, 160, 90, 255}},
      {{100, 40, 200, 255}, 8.25f, {138, 93, 213, 255}},  // 63.75 + old * 0.75, truncated not rounded
      {{0, 0, 0, 0}, 8.25f, {63, 63, 63, 63}},
  };
  for (const auto& f : faelle) EXPECT_EQ(nimbo::punkt_mischen(f.alt, f.d, gruen), f.neu) << f.d;
}

// Row-major RGBA, four bytes per pixel. at(24, 24) in a 32-wide picture reads offset (24 · 32 +
// 24) · 4 = 3168.
struct Dekodiert {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  Pixel at(int x, int y) const {
    const auto* p = &rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Dekodiert basis() {
  auto png = nimbo::tray_basis_png();
  Dekodiert d;
  int k = 0;
  // The last argument forces four channels whatever the PNG stores. On failure p is null and rgba
  // stays empty.
  auto* p = stbi_load_from_memory(png.data(), int(png.size()), &d.w, &d.h, &k, 4);
  if (p) d.rgba.assign(p, p + std::size_t(d.w) * std::size_t(d.h) * 4);
  stbi_image_free(p);
  return d;
}

TEST(Tray, DasEingebauteBildMitPunkt) {
  const auto b = basis();
  ASSERT_EQ(b.w, 32);
  ASSERT_EQ(b.h, 32);
  // The symbol keeps the dot's corner free: nothing white of it lies within the dot's reach.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The dot is centred at (24.5, 24.5) with a soft edge ending at 8.5. No near-white base
      // pixel may lie inside that circle.
      if (std::hypot(x - 24.5, y - 24.5) > 8.5) continue;
      auto p = b.at(x, y);
      EXPECT_FALSE(p[0] > 200 && p[1] > 200 && p[2] > 200) << x << "," << y;
    }

  struct Fall {
    std::string phase;
    std::uint64_t uploads;
    Farbe farbe;
  };
  for (const auto& f : {Fall{"verbunden", 0, gruen}, Fall{"verbunden", 3, blau}, Fall{"getrennt", 0, grau},
                        Fall{"fehler", 0, rot}, Fall{"verbinde", 0, gelb}}) {
    const auto bild = nimbo::tray_symbol(f.phase, f.uploads);
    ASSERT_EQ(bild.breite, 32u);
    ASSERT_EQ(bild.hoehe, 32u);
    ASSERT_EQ(bild.rgba.size(), 32u * 32u * 4u);
    Dekodiert neu{32, 32, bild.rgba};
    // Pixel (24, 24) lies about 0.71 from the centre, inside the dot itself.
    EXPECT_EQ(neu.at(24, 24), (Pixel{f.farbe[0], f.farbe[1], f.farbe[2], 255})) << f.phase;
    // (31, 24) lies about 6.52 from the centre, in the white band.
    EXPECT_EQ(neu.at(31, 24), (Pixel{255, 255, 255, 255}));
    // (31, 31) lies about 9.19 from the centre, beyond the edge, so the base pixel is kept.
    EXPECT_EQ(neu.at(31, 31), b.at(31, 31));
    // Beyond the soft edge every pixel stays as the base has it.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        if (std::hypot(x - 24.5, y - 24.5) > 8.5) {
          ASSERT_EQ(neu.at(x, y), b.at(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(Tray, EinBildDasNichtDekodiertIstEineKaputteInvariante) {
  const std::uint8_t kein_png[] = {1, 2, 3};
  // Bytes that do not decode as PNG raise KaputteInvariante rather than giving an empty picture.
  EXPECT_THROW(nimbo::tray_symbol_aus(kein_png, "getrennt", 0), nimbo::KaputteInvariante);
}

TEST(Tray, MenueEintraegeInIhrerReihenfolge) {
  std::vector<std::string> zeilen;
  for (const auto& m : nimbo::tray_menue_eintraege())
    zeilen.push_back(m.trenner ? "---" : m.id + "|" + m.text + (m.aktiv ? "" : "|aus"));
  EXPECT_EQ(zeilen, (std::vector<std::string>{"status|Getrennt|aus", "---", "oeffnen|Laufwerk \u00f6ffnen",
                                              "neu|Neu verbinden", "fenster|Fenster anzeigen", "---",
                                              "abmelden|Abmelden \u2026", "beenden|Beenden"}));
}

class TrayMitShell : public testing::Test {
 protected:
  TrayMitShell() {
    nimbo::Zustand z;
    z.buchstabe = 'Q';
    zustand = std::make_shared<nimbo::GeteilterZustand>(z);
    shell.verwalten(std::make_shared<nimbo::App>(nimbo::App{tmp / "konfig" / "einstellungen.json", zustand}));
  }
  testhilfe::TempOrdner tmp;
  testhilfe::ShellStellvertreter shell{tmp.pfad()};
  nimbo::ZustandHandle zustand;
};

TEST_F(TrayMitShell, AktualisierenSetztBildTooltipEintragUndSendetDenZustand) {
  ASSERT_TRUE(shell.tray_anlegen({nimbo::tray_id, {}, "", nimbo::tray_menue_eintraege(), false, {}, {}}));
  auto eintrag = (*shell.tray(nimbo::tray_id))->eintrag("status");
  // A refresh sets the picture, then the tooltip with the "Nimbo Drive – " prefix, then the status
  // entry's text, and finally sends the zustand event.
  nimbo::tray_aktualisieren(shell, eintrag, {"verbunden", "", "", 0, 0, 'Q'});
  EXPECT_EQ(shell.protokoll(),
            (std::vector<std::string>{"bild", "tooltip Nimbo Drive \u2013 Verbunden \u2013 Laufwerk Q:",
                                      "eintrag status Verbunden \u2013 Laufwerk Q:", "ereignis zustand"}));
  ASSERT_EQ(shell.bilder().size(), 1u);
  Dekodiert bild{32, 32, shell.bilder()[0].rgba};
  EXPECT_EQ(bild.at(24, 24), (Pixel{34, 160, 90, 255}));
  EXPECT_EQ(shell.ereignisse()[0].nutzlast, nimbo::zustand_json(zustand));
}

TEST_F(TrayMitShell, DasNeueSymbolZeigtSchonWasDieErsteAktualisierungZeigt) {
  // A host that looks before the drive thread's first refresh, or after it, sees the same title, entry
  // and picture.
  const laufwerk::Anzeige faelle[] = {
      {"getrennt", "", "", 0, 0, 'Q'}, {"getrennt", "", "", 0, 0, 'B'}, {"abgemeldet", "m", "", 0, 0, 'Q'}};
  for (const auto& a : faelle) {
    SCOPED_TRACE(a.phase + " " + a.buchstabe);
    testhilfe::ShellStellvertreter s{tmp.pfad()};
    s.verwalten(std::make_shared<nimbo::App>(nimbo::App{tmp / "konfig" / "einstellungen.json", zustand}));
    // The template that creates the icon is built from the same display data. A following refresh
    // must repeat its tooltip, status text and picture byte for byte, whichever comes first.
    const auto vorlage = nimbo::tray_vorlage(a);
    ASSERT_TRUE(s.tray_anlegen(vorlage));
    std::string status_beim_anlegen;
    for (const auto& m : vorlage.menu)
      if (m.id == "status") status_beim_anlegen = m.text;
    nimbo::tray_aktualisieren(s, (*s.tray(nimbo::tray_id))->eintrag("status"), a);
    EXPECT_EQ(s.protokoll(),
              (std::vector<std::string>{"bild", "tooltip " + vorlage.tooltip,
                                        "eintrag status " + status_beim_anlegen, "ereignis zustand"}));
    ASSERT_EQ(s.bilder().size(), 1u);
    EXPECT_TRUE(s.bilder()[0].rgba == vorlage.bild.rgba) << "das Bild beim Anlegen ist ein anderes";
    EXPECT_EQ(vorlage.id, nimbo::tray_id);
    EXPECT_FALSE(vorlage.menu_bei_linksklick);
  }
}

TEST_F(TrayMitShell, OhneTraySymbolWerdenEintragUndSeiteTrotzdemAktualisiert) {
  // This entry exists without any tray icon, so the refresh skips picture and tooltip but still
  // updates the entry and sends the event.
  auto eintrag = std::make_shared<testhilfe::ShellStellvertreter::EintragStellvertreter>(shell, "status");
  nimbo::tray_aktualisieren(shell, eintrag, {"verbunden", "", "", 3, 0, 'Q'});
  EXPECT_EQ(shell.protokoll(),
            (std::vector<std::string>{"eintrag status L\u00e4dt hoch (3) \u2013 bitte nicht ausschalten",
                                      "ereignis zustand"}));
}

TEST_F(TrayMitShell, MenueHandler) {
  struct Fall {
    std::string id;
    std::uint64_t uploads;
    std::vector<std::string> protokoll;
  };
  const std::vector<std::string> zeigen = {"zeigen", "entminimieren", "fokussieren"};
  auto mit = [](std::vector<std::string> a, const std::string& b) {
    a.push_back(b);
    return a;
  };
  // "fenster" only shows the window. "abmelden" and "beenden" with uploads pending also send a
  // "frage" event. "status", unknown ids and the empty id do nothing.
  const Fall faelle[] = {
      {"fenster", 0, zeigen},
      {"abmelden", 0, mit(zeigen, "ereignis frage")},
      {"beenden", 2, mit(zeigen, "ereignis frage")},
      {"status", 0, {}},
      {"unbekannt", 0, {}},
      {"", 0, {}},
  };
  for (const auto& f : faelle) {
    // The protocol is cleared and the uploads are set on the shared state before each case, so
    // each case sees only its own actions.
    shell.vergessen();
    zustand->mit([&](nimbo::Zustand& z) { z.uploads = f.uploads; });
    nimbo::tray_menue(shell, f.id);
    EXPECT_EQ(shell.protokoll(), f.protokoll) << f.id;
    // The question event's payload is the menu id itself.
    for (const auto& e : shell.ereignisse()) EXPECT_EQ(e.nutzlast, f.id) << "frage trägt den bloßen Text";
  }
  // "beenden" with uploads pending quits nothing; "neu" raises the request and sends nothing.
  EXPECT_EQ(shell.exit_code.load(), -1);
  shell.vergessen();
  zustand->mit([](nimbo::Zustand& z) { z.uploads = 0; });
  // "neu" acts only on the shared state: it sets neu_verbinden and leaves beenden unset.
  nimbo::tray_menue(shell, "neu");
  EXPECT_TRUE(shell.protokoll().empty());
  zustand->mit([](nimbo::Zustand& z) {
    EXPECT_TRUE(z.neu_verbinden);
    EXPECT_FALSE(z.soll_verbunden);  // without a login
    EXPECT_FALSE(z.beenden);
  });
}

TEST_F(TrayMitShell, BeendenOhneUploadsBeendetOhneFrage) {
  zustand->mit([](nimbo::Zustand& z) { z.beendet = true; });  // the drive thread has already ended
  nimbo::tray_menue(shell, "beenden");
  // The exit code is set asynchronously, so the test waits for it. The only action is "beenden 0",
  // with no window shown and no question asked.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return shell.exit_code.load() == 0; }));
  EXPECT_EQ(shell.protokoll(), (std::vector<std::string>{"beenden 0"}));
}

TEST_F(TrayMitShell, NurDerLosgelasseneKlickDerFenstertasteZeigtDasFenster) {
  using E = shell::TrayEreignis;
  for (auto art : {E::Art::klick, E::Art::doppelklick, E::Art::betreten, E::Art::bewegen, E::Art::verlassen})
    for (auto taste : {E::Taste::links, E::Taste::rechts, E::Taste::mitte})
      for (bool los : {true, false}) {
        shell.vergessen();
        nimbo::tray_klick(shell, E{art, taste, los});
        // Only a click of the window button, on release, shows the window. Every other event kind,
        // button or press state leaves the protocol empty.
        const bool zeigt = art == E::Art::klick && taste == nimbo::fenster_taste() && los;
        EXPECT_EQ(shell.protokoll().size(), zeigt ? 3u : 0u) << int(art) << int(taste) << los;
      }
  // The window button must not be the right button.
  EXPECT_NE(nimbo::fenster_taste(), E::Taste::rechts);
}

}  // namespace
