// The real program under Xvfb (scripts/testumgebung), driven from outside through WebKit's WebDriver:
// page and policy, second start, failure without a display.

#include <brotli/decode.h>
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "lib/app_context.h"
#include "lib/start.h"
#include "shell/eingebettete_seite.h"
#include "support/hilfen.h"
#include "support/prozess.h"
#include "support/webdriver_linux.h"

namespace {

using testhilfe::base64;

using namespace std::chrono_literals;

std::string hash_von_app_js() {
  auto skript = testhilfe::seitendatei("app.js");
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, skript.data(), skript.size());
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

struct Ende {
  int code = -1;
  std::string fehlerausgabe;
};

// Runs the program in the foreground up to a generous bound; killed when it does not end.
Ende bis_zum_ende(std::vector<std::string> argv, const std::map<std::string, std::string>& umgebung,
                  const std::filesystem::path& fehler_datei) {
  testhilfe::Hintergrund p(std::move(argv), umgebung, fehler_datei.string());
  Ende e;
  e.code = p.ende_abwarten(60s);
  e.fehlerausgabe = testhilfe::datei_lesen(fehler_datei);
  return e;
}

// The policy the page was served with, as the page itself meets it: an inline script it may not run.
constexpr const char* richtlinie_der_seite = R"JS(
  const fertig = arguments[arguments.length - 1];
  document.addEventListener('securitypolicyviolation', (e) => fertig(e.originalPolicy), { once: true });
  const s = document.createElement('script');
  s.textContent = 'window.__durchgelassen = true';
  document.head.appendChild(s);
)JS";

class Programm : public ::testing::Test {
 protected:
  Programm() {
    for (const char* o : {"heim", "laufzeit"}) std::filesystem::create_directories(tmp / o);
    chmod((tmp / "laufzeit").c_str(), 0700);
  }

  std::map<std::string, std::string> umgebung() const {
    std::map<std::string, std::string> u{{"HOME", (tmp / "heim").string()},
                                         {"XDG_RUNTIME_DIR", (tmp / "laufzeit").string()},
                                         {"XDG_DATA_HOME", (tmp / "heim/daten").string()},
                                         {"XDG_CONFIG_HOME", (tmp / "heim/konfig").string()}};
    for (const auto& [name, wert] : anders) u[name] = wert;
    return u;
  }

  std::unique_ptr<testhilfe::WebDriver> starten(std::vector<std::string> argumente = {}) {
    auto wd = testhilfe::WebDriver::starten(programm, std::move(argumente), umgebung(), tmp / "programm.log");
    EXPECT_TRUE(wd) << (wd ? "" : wd.error()) << testhilfe::datei_lesen(tmp / "programm.log");
    if (!wd) return nullptr;
    EXPECT_TRUE((*wd)->warte_auf("return document.readyState === 'complete'"));
    return std::move(*wd);
  }

  // Without a display: a second start that built anything of its own would fail for want of one.
  void zweiter_start_endet_mit_null() {
    auto u = umgebung();
    u["DISPLAY"] = "";
    u["WAYLAND_DISPLAY"] = "";
    auto ende = bis_zum_ende({programm, "--minimized"}, u, tmp / "zweiter.err");
    EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
  }

  const std::string programm = testhilfe::bauordner("app/Nimbo-Drive").string();
  testhilfe::TempOrdner tmp;
  std::map<std::string, std::string> anders;  // replaces entries of umgebung()
};

TEST_F(Programm, ZeigtDieSeiteMitDerRichtlinieUndFrischerNonceJeLaden) {
  // A socket left by an ended instance does not stop the start.
  {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    auto pfad = (tmp / "laufzeit/de.nbm.drive.sock").string();
    std::strncpy(a.sun_path, pfad.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
  }
  auto wd = starten();
  ASSERT_TRUE(wd);
  // Shown by the setup hook.
  EXPECT_TRUE(wd->warte_auf("return document.visibilityState === 'visible'"));

  // The page's script interface reaches the program's dispatcher and its subscription.
  auto zustand = wd->skript_async(R"JS(
    const fertig = arguments[arguments.length - 1];
    window.__NIMBO__.aufruf('zustand').then((w) => fertig({ ok: true, w: w }), (e) => fertig({ ok: false, e: String(e) }));
  )JS");
  ASSERT_TRUE(zustand) << zustand.error();
  EXPECT_EQ((*zustand)["ok"], true) << zustand->dump();
  EXPECT_TRUE((*zustand)["w"].is_object()) << zustand->dump();
  auto abo = wd->skript_async(R"JS(
    const fertig = arguments[arguments.length - 1];
    window.__NIMBO__.ereignis('zustand', () => {}).then((ende) => fertig(typeof ende), (e) => fertig(String(e)));
  )JS");
  ASSERT_TRUE(abo) << abo.error();
  EXPECT_EQ(*abo, "function");

  // The picture: the window's inner size, the page's own background in the lower left corner (so the
  // style element applied) and the blue of logo and button. The web view paints on its own time: wait for a
  // picture that shows it.
  std::string png;
  std::optional<testhilfe::Bild> bild;
  int blau = 0;
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        auto b = wd->bildschirmfoto();
        if (!b) return false;
        png = *b;
        bild = testhilfe::png_lesen(png);
        if (!bild) return false;
        blau = 0;
        for (std::size_t i = 0; i + 2 < bild->rgb.size(); i += 3)
          if (bild->rgb[i + 2] > 180 && bild->rgb[i] < 110) ++blau;
        return bild->pixel(0, bild->hoehe - 1) == std::vector<int>{0xf4, 0xf8, 0xfe} && blau > 2000;
      },
      60s))
      << "blaue Pixel " << blau;
  ASSERT_TRUE(bild);
  EXPECT_EQ(bild->breite, 460);
  EXPECT_EQ(bild->hoehe, 640);
  testhilfe::datei_schreiben(testhilfe::bauordner("fenster.png"), png);

  // The policy as served, and enforced: the inline script did not run. A second load: the same policy
  // with the hash of the built-in script.
  std::regex muster(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "script-src 'self' ('sha256-[A-Za-z0-9+/]{43}=')");
  for (int laden = 0; laden < 2; ++laden) {
    if (laden == 1) {
      ASSERT_TRUE(wd->neu_laden());
      ASSERT_TRUE(wd->warte_auf("return document.readyState === 'complete'"));
    }
    auto r = wd->skript_async(richtlinie_der_seite);
    ASSERT_TRUE(r && r->is_string()) << (r ? r->dump() : r.error());
    std::smatch m;
    const auto richtlinie = r->get<std::string>();
    ASSERT_TRUE(std::regex_match(richtlinie, m, muster)) << richtlinie;
    EXPECT_EQ(m[1].str(), hash_von_app_js());
    EXPECT_EQ(wd->skript("return window.__durchgelassen === undefined"), true);
  }
}

TEST_F(Programm, ZweiterStartUebergibtAnDenLaufendenUndEndetMitNull) {
  auto wd = starten({"--minimized"});
  ASSERT_TRUE(wd);
  // A first start opens the window even when minimised: there is no login to connect with.
  EXPECT_TRUE(wd->warte_auf("return document.visibilityState === 'visible'"));

  zweiter_start_endet_mit_null();
  // The running instance took the hand-over and runs on with its window.
  EXPECT_TRUE(wd->warte_auf("return document.visibilityState === 'visible'"));
  EXPECT_EQ(wd->skript("return typeof window.__NIMBO__.aufruf"), "function");
}

TEST_F(Programm, EinLangerLaufzeitordnerOderEinFremderTempordnerHaeltDenStartNichtAuf) {
  // A runtime folder far longer than a socket address holds.
  const auto lang = tmp / ("laufzeit-" + std::string(180, 'l'));
  ASSERT_GT(lang.native().size(), 200u);
  std::filesystem::create_directories(lang);
  chmod(lang.c_str(), 0700);
  // No runtime folder, and the name the temporary folder would have offered made first: by another user
  // where the test may give it away (root), else by this user, which still shows that it is not used.
  const auto fremd = tmp / "temp" / ("de.nbm.drive-" + std::to_string(getuid()));
  std::filesystem::create_directories(fremd);
  chmod(fremd.c_str(), 0700);
  const bool fremd_moeglich = chown(fremd.c_str(), 65534, 65534) == 0;
  const std::map<std::string, std::string> faelle[] = {
      {{"XDG_RUNTIME_DIR", lang.string()}},
      {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", (tmp / "temp").string()}},
  };
  for (const auto& fall : faelle) {
    const bool ohne_laufzeit = fall.at("XDG_RUNTIME_DIR").empty();
    SCOPED_TRACE(ohne_laufzeit ? "ohne Laufzeitordner" : "langer Laufzeitordner");
    anders = fall;
    auto wd = starten({"--minimized"});
    if (!wd) continue;
    EXPECT_TRUE(wd->warte_auf("return document.visibilityState === 'visible'"));
    zweiter_start_endet_mit_null();
    EXPECT_EQ(wd->skript("return typeof window.__NIMBO__.aufruf"), "function");
    if (ohne_laufzeit) {
      // The socket lies in a folder of the user's own data that belongs to the user alone.
      struct stat st {};
      const auto ordner = tmp / "heim/daten/de.nbm.drive/einzelinstanz";
      ASSERT_EQ(lstat(ordner.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0777) == 0700);
      EXPECT_TRUE(std::filesystem::is_socket(ordner / "de.nbm.drive.sock"));
      EXPECT_TRUE(std::filesystem::is_empty(fremd));
    } else {
      EXPECT_TRUE(std::filesystem::is_socket(lang / "de.nbm.drive.sock"));
    }
  }
  if (!fremd_moeglich)
    GTEST_SKIP()
        << "der Tempordnername eines fremden Benutzers braucht root (chown); nur mit dem eigenen geprüft";
}

TEST_F(Programm, DieTrayBilderLiegenImLaufzeitordnerUndResteFruehererLaeufeGehen) {
  namespace fs = std::filesystem;
  const auto laufzeit = tmp / "laufzeit";
  fs::create_directories(tmp / "temp");
  anders = {{"TMPDIR", (tmp / "temp").string()}};
  // What a killed program left: its picture folder with a picture and its lock file, which nobody holds.
  const auto rest = laufzeit / "de.nbm.drive-nimbodrive-Ab3x9Q";
  testhilfe::datei_schreiben(rest / "nimbodrive-7.png", "png");
  testhilfe::datei_schreiben(rest / ".sperre", "");
  // Of our pattern but no folder of ours to clear: a link to another folder, whose file stays.
  testhilfe::datei_schreiben(tmp / "anderswo/behalten.png", "png");
  fs::create_directory_symlink(tmp / "anderswo", laufzeit / "de.nbm.drive-nimbodrive-Verwei");
  testhilfe::datei_schreiben(laufzeit / "anderes-nimbodrive-Ab3x9Q/bild.png", "png");

  auto wd = starten({"--minimized"});
  ASSERT_TRUE(wd);
  // The running instance's picture folder: the one folder of the pattern with a picture in it.
  const auto bilder_ordner = [&] {
    std::vector<fs::path> ordner;
    for (const auto& e : fs::directory_iterator(laufzeit)) {
      if (e.is_symlink() || !e.is_directory() || !e.path().filename().string().starts_with("de.nbm.drive-"))
        continue;
      for (const auto& d : fs::directory_iterator(e.path()))
        if (d.path().extension() == ".png") {
          ordner.push_back(e.path());
          break;
        }
    }
    return ordner;
  };
  ASSERT_TRUE(testhilfe::warte_bis([&] { return bilder_ordner().size() == 1 && !fs::exists(rest); }, 30s));
  const auto laufend = bilder_ordner().at(0);
  EXPECT_TRUE(fs::is_symlink(laufzeit / "de.nbm.drive-nimbodrive-Verwei"));
  EXPECT_TRUE(fs::exists(tmp / "anderswo/behalten.png"));
  EXPECT_TRUE(fs::exists(laufzeit / "anderes-nimbodrive-Ab3x9Q/bild.png"));
  EXPECT_TRUE(fs::is_empty(tmp / "temp"));

  // A second start hands over and leaves the running instance's pictures alone.
  zweiter_start_endet_mit_null();
  EXPECT_EQ(wd->skript("return typeof window.__NIMBO__.aufruf"), "function");
  EXPECT_EQ(bilder_ordner(), std::vector<fs::path>{laufend});
  EXPECT_TRUE(fs::is_empty(tmp / "temp"));
}

TEST_F(Programm, OhneAnzeigeEndetEsMitEinerZeile) {
  auto u = umgebung();
  u["DISPLAY"] = "";
  u["WAYLAND_DISPLAY"] = "";
  auto ende = bis_zum_ende({programm}, u, tmp / "fehler.txt");
  EXPECT_EQ(ende.code, 101);
  EXPECT_EQ(ende.fehlerausgabe, "Nimbo Drive konnte nicht starten: Keine Anzeige verfügbar\n");
}

TEST(Konfiguration, DerFadenHatAchtMiBStapel) {
  std::size_t groesse = 0;
  std::string name;
  auto k = nimbo::konfiguration_bauen([&]() -> tl::expected<shell::Kontext, std::string> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &groesse);
    pthread_attr_destroy(&attr);
    char puffer[32] = {};
    pthread_getname_np(pthread_self(), puffer, sizeof puffer);
    name = puffer;
    return shell::Kontext{};
  });
  ASSERT_TRUE(k);
  EXPECT_GE(groesse, std::size_t(8 * 1024 * 1024));
  EXPECT_EQ(name, "konfig-erzeugen");
}

TEST(Konfiguration, AssetsEntpackenZuDenDateienDerSeite) {
  for (const auto& a : shell::eingebettete_assets().tabelle) {
    auto erwartet = testhilfe::seitendatei(std::string(a.pfad).substr(1));
    std::string aus(erwartet.size() + 16, '\0');
    std::size_t laenge = aus.size();
    ASSERT_EQ(BrotliDecoderDecompress(a.brotli.size(), a.brotli.data(), &laenge,
                                      reinterpret_cast<std::uint8_t*>(aus.data())),
              BROTLI_DECODER_RESULT_SUCCESS)
        << a.pfad;
    aus.resize(laenge);
    EXPECT_EQ(aus, erwartet) << a.pfad;
    EXPECT_LT(a.brotli.size(), erwartet.size() + 8) << a.pfad;
  }
}

}  // namespace
