// The application object of the Win32 backend under Wine: the page's calls and events on the main
// thread, the user's folders, and the end of the program (in a child process, which it ends).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/bruecke.h"
#include "shell/win_app_windows.h"
#include "support/hilfen.h"
#include "support/shell_windows.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using namespace std::chrono_literals;
using testhilfe::app_bauen;
using testhilfe::hwnd_von;
using testhilfe::MitschreibendeWebansicht;
using testhilfe::neue_kennung;
using testhilfe::pumpen_bis;
using testhilfe::test_kontext;

// The event is sent from another thread before any subscription exists; the view must record
// exactly two scripts, the answer to id 0 and then the event, and the event script must run on the
// main thread.
TEST(Seite, EreignisseAusAnderenFaedenUndAufrufeLaufenImHauptthreadDurchDieGemeinsameBruecke) {
  std::vector<std::string> befehle;
  Registrierung reg;
  reg.befehl_namen = {"status"};
  reg.befehle = [&](App&, const std::string& name, const Json& argumente, Antwort antwort) {
    befehle.push_back(name);
    antwort.erfuellen(argumente);
    return true;
  };
  MitschreibendeWebansicht* ansicht = nullptr;
  auto app = app_bauen(test_kontext(neue_kennung()), std::move(reg), &ansicht);
  ASSERT_TRUE(app);

  // Events wait for the page's subscription; the event follows the subscription's answer.
  std::thread([&] { app->senden("zustand", Json{{"phase", "verbunden"}, {"text", "Grüße"}}); }).join();
  app->seite_nachricht(R"({"id":0,"name":"ereignis:abonnieren","argumente":{"name":"zustand"}})");
  ASSERT_TRUE(pumpen_bis([&] { return ansicht->kopie().size() == 2; }));
  EXPECT_EQ(ansicht->kopie()[0].first, antwort_skript(0, true, nullptr));
  auto s = ansicht->kopie()[1];
  EXPECT_EQ(s.first, ereignis_skript("zustand", Json{{"phase", "verbunden"}, {"text", "Grüße"}}));
  EXPECT_EQ(s.second, app->hauptthread());

  // Each message carries an id, and its answer script names that id with a success flag and a
  // value: a registered command echoes its arguments, names outside the allowed list are refused,
  // an unknown name is reported as unknown, and the built-in fenster:sichtbar answers false.
  struct Fall {
    const char* nachricht;
    const char* im_skript;
  } faelle[] = {
      {R"({"id":1,"name":"status","argumente":{"a":1}})", "antwort(1,true,{\"a\":1})"},
      {R"({"id":2,"name":"fenster:zeigen","argumente":{}})",
       "antwort(2,false,\"Nicht erlaubt: fenster:zeigen\")"},
      {R"({"id":3,"name":"updater:pruefen"})", "antwort(3,false,\"Nicht erlaubt: updater:pruefen\")"},
      {R"({"id":4,"name":"anderes"})", "antwort(4,false,\"Unbekannter Aufruf: anderes\")"},
      {R"({"id":5,"name":"fenster:sichtbar"})", "antwort(5,true,false)"},
  };
  for (const auto& fall : faelle) {
    auto vorher = ansicht->kopie().size();
    app->seite_nachricht(fall.nachricht);
    ASSERT_TRUE(pumpen_bis([&] { return ansicht->kopie().size() == vorher + 1; })) << fall.nachricht;
    EXPECT_NE(ansicht->kopie().back().first.find(fall.im_skript), std::string::npos)
        << ansicht->kopie().back().first;
  }
  // Only "status" reached the registered handler: refused, unknown and built-in calls never get
  // there.
  EXPECT_EQ(befehle, std::vector<std::string>{"status"});
  // The refused fenster:zeigen left the window hidden.
  EXPECT_FALSE(app->fenster("main")->sichtbar());
}

TEST(Ordner, LiegenImProfilDesBenutzers) {
  auto app = app_bauen(test_kontext("de.nbm.drive"));
  ASSERT_TRUE(app);
  // A missing USERPROFILE becomes an empty path, which the next assertion rejects before any
  // folder is compared.
  std::filesystem::path profil = testhilfe::umgebung_lesen(L"USERPROFILE").value_or(L"");
  ASSERT_FALSE(profil.empty());
  // CompareStringOrdinal with TRUE ignores case, as Windows paths do.
  auto gleich = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  struct Fall {
    Ordner art;
    std::filesystem::path erwartet;
  } faelle[] = {{Ordner::lokale_daten, profil / L"AppData" / L"Local" / L"de.nbm.drive"},
                {Ordner::konfiguration, profil / L"AppData" / L"Roaming" / L"de.nbm.drive"},
                {Ordner::log, profil / L"AppData" / L"Local" / L"de.nbm.drive" / L"logs"}};
  for (const auto& fall : faelle) {
    auto o = app->ordner(fall.art);
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(gleich(*o, fall.erwartet)) << o->string() << " statt " << fall.erwartet.string();
  }
}

// Runs in a child process only: the program ends with a code asked for from another thread, or with 0 by
// a close that no handler cancels.
TEST(Beenden, DISABLED_KindEndet) {
  // The role comes from the environment the parent sets before starting this child; any other
  // value ends the child at once.
  auto art = schmal(testhilfe::umgebung_lesen(L"NIMBO_TEST_BEENDEN").value_or(L""));
  ASSERT_TRUE(art == "faden" || art == "schliessen") << art;
  Registrierung reg;
  std::thread faden;
  // The end is asked for inside setup: "faden" calls beenden(7) from a new thread, "schliessen"
  // posts WM_CLOSE to the main window, which is handled once the loop runs.
  reg.setup = [&](App& app) -> tl::expected<void, std::string> {
    TrayVorlage v;
    v.id = "nimbodrive";
    v.bild = {std::vector<std::uint8_t>(16 * 16 * 4, 0xFF), 16, 16};
    if (auto t = app.tray_anlegen(v); !t) return tl::unexpected(t.error());
    if (art == "faden") {
      faden = std::thread([&app] { app.beenden(7); });
    } else {
      PostMessageW(hwnd_von(app.fenster("main")), WM_CLOSE, 0, 0);
    }
    return {};
  };
  auto app = app_bauen(test_kontext(neue_kennung()), std::move(reg));
  ASSERT_TRUE(app);
  // The process is expected to end inside the loop; getting past it is a failure, and exit code 3
  // matches neither 7 nor 0, so the parent's check fails too.
  app->schleife();
  ADD_FAILURE() << "the loop ended without the exit";
  std::exit(3);
}

// Each case runs the disabled test in a child with its role in the environment, polls up to 120 s
// for its end and compares the exit code: 7 from beenden(7), 0 from a close no handler cancelled.
TEST(Beenden, AusAnderemFadenMitDemCodeUndDurchNichtVerhindertesSchliessenMitNull) {
  struct Fall {
    const wchar_t* art;
    DWORD code;
  } faelle[] = {{L"faden", 7}, {L"schliessen", 0}};
  for (const auto& fall : faelle) {
    testhilfe::TempOrdner tmp;
    testhilfe::Umgebung umgebung;
    umgebung.setzen(L"NIMBO_TEST_BEENDEN", fall.art);
    auto kind = testhilfe::test_im_kind("Beenden.DISABLED_KindEndet", L"", tmp.pfad());
    ASSERT_TRUE(kind.gestartet()) << letzter_os_fehler();
    ASSERT_TRUE(pumpen_bis([&] { return kind.endet_binnen(0); }, 120s)) << schmal(fall.art);
    EXPECT_EQ(kind.exit_code(), fall.code) << schmal(fall.art);
  }
}
