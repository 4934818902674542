// "Cache leeren" and "abmelden" through the dispatcher, judged by the companion's counter and by the
// cache's notes on disk (Linux and Wine alike; the user's folder holds letters outside ASCII). No companion
// runs: its counter then says 0, and only the notes know of unsent work. The shell is the stand-in of
// support/shell_stellvertreter.h; a sign-out without a login asks no service.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "lib/aufrufen.h"
#include "lib/kern.h"
#include "support/hilfen.h"
#include "support/shell_stellvertreter.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBitteWarten = "Es werden noch Dateien hochgeladen. Bitte warten.";

class Aufgaben : public ::testing::Test {
 protected:
  Aufgaben() {
    shell.verwalten(std::make_shared<nimbo::App>(nimbo::App{ordner.pfad() / "einstellungen.json", zustand}));
  }

  std::pair<bool, shell::Json> aufrufen(const std::string& name) {
    return testhilfe::aufrufen_und_warten(shell, name);
  }

  // A data file in the companion's cache with its note ("" for none).
  void im_cache(const fs::path& name, const std::string& notiz) {
    const auto cache = nimbo::cache_ordner(shell);
    ASSERT_TRUE(cache) << cache.error();
    testhilfe::datei_schreiben(*cache / "vfs" / "nimbodrive{Q9x_-}" / fs::path(u8"Büro") / name, "Daten");
    if (!notiz.empty())
      testhilfe::datei_schreiben(*cache / "vfsMeta" / "nimbodrive{Q9x_-}" / fs::path(u8"Büro") / name, notiz);
  }

  testhilfe::TempOrdner ordner;
  testhilfe::ShellStellvertreter shell{ordner.pfad() / u8"Jürgen Weiß"};
  nimbo::ZustandHandle zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
};

TEST_F(Aufgaben, LeerenUndAbmeldenNurWennWederZaehlerNochNotizenUngesendetesKennen) {
  struct Fall {
    const char* name;
    std::uint64_t uploads;
    std::function<void()> cache;
    bool angenommen;
  };
  const Fall faelle[] = {
      {"no cache", 0, [] {}, true},
      {"clean notes", 0, [&] { im_cache("sauber.txt", R"({"Dirty":false})"); }, true},
      {"a dirty note", 0,
       [&] {
         im_cache("sauber.txt", R"({"Dirty":false})");
         im_cache(u8"ungesendet ä.txt", R"({"Dirty":true})");
       },
       false},
      {"a missing note", 0, [&] { im_cache("ohne.txt", ""); }, false},
      {"uploads counted", 2, [&] { im_cache("sauber.txt", R"({"Dirty":false})"); }, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto cache = nimbo::cache_ordner(shell);
    ASSERT_TRUE(cache);
    fs::remove_all(*cache);
    f.cache();
    zustand->mit([&](nimbo::Zustand& z) {
      z.uploads = f.uploads;
      z.cache_leeren = false;
      z.soll_verbunden = true;
      z.phase = "fehler";
    });

    const auto erwartet =
        f.angenommen ? std::pair{true, shell::Json(nullptr)} : std::pair{false, shell::Json(kBitteWarten)};
    EXPECT_EQ(aufrufen("cache_leeren"), erwartet);
    EXPECT_EQ(zustand->mit([](nimbo::Zustand& z) { return z.cache_leeren; }), f.angenommen);
    EXPECT_EQ(aufrufen("abmelden"), erwartet);
    EXPECT_EQ(zustand->mit([](nimbo::Zustand& z) { return z.soll_verbunden; }), !f.angenommen);
  }
}

}  // namespace
