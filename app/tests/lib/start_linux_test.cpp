// The real program under Xvfb (scripts/testumgebung): page and policy, second start, failure without a
// display. The shell's test recording (NIMBO_TEST_AUFZEICHNUNG) reports what it served and did.

#include <brotli/decode.h>
#include <fcntl.h>
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "lib/app_context.h"
#include "lib/start.h"
#include "support/hilfen.h"
#include "support/prozess.h"

namespace {

using testhilfe::base64;

using namespace std::chrono_literals;

std::string hash_von_app_js() {
  gcry_check_version(nullptr);
  auto skript = testhilfe::seitendatei("app.js");
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, skript.data(), skript.size());
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::vector<std::string> zeilen(const std::filesystem::path& datei) {
  std::vector<std::string> liste;
  std::error_code f;
  if (!std::filesystem::exists(datei, f)) return liste;
  std::istringstream ein(testhilfe::datei_lesen(datei));
  for (std::string z; std::getline(ein, z);) liste.push_back(z);
  return liste;
}

std::vector<std::string> mit_anfang(const std::vector<std::string>& liste, const std::string& anfang) {
  std::vector<std::string> aus;
  for (const auto& z : liste)
    if (z.rfind(anfang, 0) == 0) aus.push_back(z.substr(anfang.size()));
  return aus;
}

struct Ende {
  int code = -1;
  std::string fehlerausgabe;
};

// Runs the program in the foreground up to a generous bound; killed when it does not end.
Ende bis_zum_ende(std::vector<std::string> argv, const std::map<std::string, std::string>& umgebung,
                  const std::filesystem::path& fehler_datei) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int aus = open(fehler_datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(aus, 2);
    int nichts = open("/dev/null", O_RDWR);
    dup2(nichts, 0);
    dup2(nichts, 1);
    for (const auto& [k, v] : umgebung) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Ende e;
  int status = 0;
  bool geendet = testhilfe::warte_bis([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
  if (!geendet) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return e;
  }
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.fehlerausgabe = testhilfe::datei_lesen(fehler_datei);
  return e;
}

class Programm : public ::testing::Test {
 protected:
  Programm() {
    for (const char* o : {"heim", "laufzeit", "auf1", "auf2"}) std::filesystem::create_directories(tmp / o);
    chmod((tmp / "laufzeit").c_str(), 0700);
  }

  std::map<std::string, std::string> umgebung(const std::string& aufzeichnung) const {
    return {{"HOME", (tmp / "heim").string()},
            {"XDG_RUNTIME_DIR", (tmp / "laufzeit").string()},
            {"XDG_DATA_HOME", (tmp / "heim/daten").string()},
            {"XDG_CONFIG_HOME", (tmp / "heim/konfig").string()},
            {"NIMBO_TEST_AUFZEICHNUNG", (tmp / aufzeichnung).string()}};
  }

  std::vector<std::string> protokoll(const std::string& aufzeichnung = "auf1") const {
    return zeilen(tmp / aufzeichnung / "protokoll.txt");
  }

  bool warte_auf(const std::string& anfang, std::size_t anzahl = 1,
                 const std::string& aufzeichnung = "auf1") const {
    return testhilfe::warte_bis([&] { return mit_anfang(protokoll(aufzeichnung), anfang).size() >= anzahl; },
                                90s);
  }

  const std::string programm = testhilfe::bauordner("app/Nimbo-Drive").string();
  testhilfe::TempOrdner tmp;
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
  testhilfe::Hintergrund p({programm}, umgebung("auf1"), (tmp / "programm.log").string());
  ASSERT_TRUE(warte_auf("bild ")) << testhilfe::datei_lesen(tmp / "programm.log");

  auto liste = protokoll();
  // Created hidden, shown by the setup hook.
  auto angelegt = std::find(liste.begin(), liste.end(), "fenster angelegt main");
  auto gezeigt = std::find(liste.begin(), liste.end(), "fenster zeigen");
  ASSERT_NE(angelegt, liste.end());
  EXPECT_LT(angelegt, gezeigt);

  // The page's script reached the program through the script interface.
  auto aufruf = std::find(liste.begin(), liste.end(), "aufruf zustand");
  ASSERT_NE(aufruf, liste.end());
  EXPECT_NE(std::find(aufruf, liste.end(), "antwort ok"), liste.end());
  EXPECT_NE(std::find(liste.begin(), liste.end(), "aufruf ereignis:abonnieren"), liste.end());

  // The picture: the window's inner size, the page's own background in the lower left corner (so the
  // style element applied) and the blue of logo and button. The web view paints on its own time: wait for a
  // picture that shows it.
  struct Bild {
    int breite = 0, hoehe = 0, blau = 0;
    std::vector<int> ecke;
  };
  auto bild_lesen = [&] {
    Bild bild;
    int k = 0;
    auto* pixel = stbi_load((tmp / "auf1/bild.png").c_str(), &bild.breite, &bild.hoehe, &k, 3);
    if (!pixel) return bild;
    const auto* unten_links = pixel + 3 * std::size_t(bild.breite) * std::size_t(bild.hoehe - 1);
    bild.ecke.assign(unten_links, unten_links + 3);
    for (int i = 0; i < bild.breite * bild.hoehe; ++i)
      if (pixel[3 * i + 2] > 180 && pixel[3 * i] < 110) ++bild.blau;
    stbi_image_free(pixel);
    return bild;
  };
  Bild bild;
  EXPECT_TRUE(testhilfe::warte_bis(
      [&] {
        bild = bild_lesen();
        return bild.ecke == std::vector<int>{0xf4, 0xf8, 0xfe} && bild.blau > 2000;
      },
      60s))
      << "Ecke " << (bild.ecke.empty() ? -1 : bild.ecke[0]) << ", blaue Pixel " << bild.blau;
  EXPECT_EQ(bild.breite, 460);
  EXPECT_EQ(bild.hoehe, 640);
  std::error_code kopie;
  std::filesystem::copy_file(tmp / "auf1/bild.png", testhilfe::bauordner("fenster.png"),
                             std::filesystem::copy_options::overwrite_existing, kopie);

  // A second load of the page: the same policy with the hash of the built-in script (the style nonce
  // stays out of it so that the markup's style attributes apply).
  kill(p.pid(), SIGUSR1);
  ASSERT_TRUE(warte_auf("csp ", 2));
  auto csp = mit_anfang(protokoll(), "csp ");
  std::regex muster(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "script-src 'self' ('sha256-[A-Za-z0-9+/]{43}=')");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(csp[0], m1, muster)) << csp[0];
  ASSERT_TRUE(std::regex_match(csp[1], m2, muster)) << csp[1];
  EXPECT_EQ(m1[1].str(), hash_von_app_js());
  EXPECT_EQ(m2[1].str(), hash_von_app_js());
}

TEST_F(Programm, ZweiterStartUebergibtAnDenLaufendenUndEndetMitNull) {
  testhilfe::Hintergrund erster({programm, "--minimized"}, umgebung("auf1"), (tmp / "programm.log").string());
  ASSERT_TRUE(warte_auf("geladen")) << testhilfe::datei_lesen(tmp / "programm.log");
  // A first start opens the window even when minimised: there is no login to connect with.
  ASSERT_TRUE(warte_auf("fenster zeigen"));
  EXPECT_EQ(mit_anfang(protokoll(), "fenster zeigen").size(), 1u);

  auto ende = bis_zum_ende({programm, "--minimized"}, umgebung("auf2"), tmp / "zweiter.err");
  EXPECT_EQ(ende.code, 0) << ende.fehlerausgabe;
  // The second process built nothing of its own: no window, no tray, no shell.
  EXPECT_TRUE(protokoll("auf2").empty());
  ASSERT_TRUE(warte_auf("bild "));
  auto liste = protokoll();
  auto zweiter = std::find(liste.begin(), liste.end(), "zweiter start");
  ASSERT_NE(zweiter, liste.end());
  EXPECT_NE(std::find(zweiter, liste.end(), "fenster zeigen"), liste.end());
  EXPECT_TRUE(erster.laeuft());
}

TEST_F(Programm, OhneAnzeigeEndetEsMitEinerZeile) {
  auto u = umgebung("auf1");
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
  for (const auto& a : nimbo::eingebettete_assets().tabelle) {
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
