// The single instance of the Win32 backend under Wine: the hand-over's message, and a real second start
// (a child process) that hands its arguments and folder to the running instance and ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/win_app_windows.h"
#include "support/hilfen.h"
#include "support/shell_windows.h"
#include "support/windows_hilfen.h"

using namespace shell;
using namespace shell::win;
using namespace std::chrono_literals;
using testhilfe::app_bauen;
using testhilfe::neue_kennung;
using testhilfe::pumpen_bis;
using testhilfe::test_kontext;

// The hand-over is JSON with an "argumente" array of strings and an "ordner" string.
// uebergabe_lesen returns the pair, or nothing if a field is missing or has the wrong type.
// Non-ASCII text round-trips.
TEST(Einzelinstanz, UebergabeTextWirdGeprueftGelesen) {
  auto text = uebergabe_text({"C:\\p\\Nimbo-Drive.exe", "--minimized", "ü"}, "C:\\Ordner ß");
  auto gelesen = uebergabe_lesen(text.data(), text.size());
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->first, (std::vector<std::string>{"C:\\p\\Nimbo-Drive.exe", "--minimized", "ü"}));
  EXPECT_EQ(gelesen->second, "C:\\Ordner ß");

  // 2 << 20 makes 2 MiB of 'a'. The JSON is otherwise well-formed, so it is refused only because
  // of its size.
  std::string gross = R"({"argumente":[],"ordner":")" + std::string(2 << 20, 'a') + "\"}";
  for (std::string kaputt :
       {std::string("kein json"), std::string(R"({"argumente":"x","ordner":""})"),
        std::string(R"({"argumente":[1],"ordner":""})"), std::string(R"({"argumente":[]})"),
        std::string(R"([])"), std::string(""), gross}) {
    EXPECT_FALSE(uebergabe_lesen(kaputt.data(), kaputt.size())) << kaputt.substr(0, 40);
  }
}

// Runs in a child process only: the real builder as a second start must hand over and end with 0.
TEST(Einzelinstanz, DISABLED_KindZweiterStart) {
  // The identifier comes from the environment that the parent test sets, so the child targets the
  // parent's instance.
  auto kennung = schmal(testhilfe::umgebung_lesen(L"NIMBO_TEST_ZWEITSTART").value_or(L""));
  ASSERT_FALSE(kennung.empty());
  Builder b;
  b.einzelinstanz([](App&, std::vector<std::string>, std::string) {});
  // Here laufen should not return, because a second start hands over and the process ends with 0.
  // Reaching the next lines is a failure, and the exit code 3 signals it to the parent.
  auto r = b.laufen(test_kontext(kennung));
  ADD_FAILURE() << "laufen kam zurück: " << (r ? "ohne Fehler" : r.error());
  std::exit(3);
}

TEST(Einzelinstanz, ZweiterStartUebergibtArgumenteUndOrdnerUndEndetMitNull) {
  auto kennung = neue_kennung();
  // The test process itself takes the first-instance role. It holds the mutex, so the child finds
  // an instance already running.
  auto erste = einzelinstanz_pruefen(kennung, eigene_argumente(), eigener_ordner());
  ASSERT_TRUE(erste) << erste.error();
  ASSERT_TRUE(erste->mutex);

  std::vector<std::vector<std::string>> erhalten;
  std::vector<std::string> ordner;
  Registrierung reg;
  reg.zweiter_start = [&](App&, std::vector<std::string> argumente, std::string o) {
    // The callback must run on the thread that owns the messenger window, which is found by its
    // class name.
    EXPECT_EQ(GetCurrentThreadId(),
              GetWindowThreadProcessId(FindWindowW(bote_klassenname(kennung).c_str(), nullptr), nullptr));
    erhalten.push_back(std::move(argumente));
    ordner.push_back(std::move(o));
  };
  auto app = app_bauen(test_kontext(kennung), std::move(reg));
  ASSERT_TRUE(app);

  // Malformed messages are refused and reach no callback.
  COPYDATASTRUCT cd{uebergabe_kennung + 1, 2, const_cast<char*>("{}")};
  EXPECT_FALSE(SendMessageW(app->bote(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)));
  cd = {uebergabe_kennung, 5, const_cast<char*>("nicht")};
  EXPECT_FALSE(SendMessageW(app->bote(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)));

  testhilfe::TempOrdner tmp;
  testhilfe::Umgebung umgebung;
  umgebung.setzen(L"NIMBO_TEST_ZWEITSTART", breit(kennung));
  // The child runs only the disabled test, selected by name, with extra arguments and tmp as its
  // working folder.
  auto kind = testhilfe::test_im_kind("Einzelinstanz.DISABLED_KindZweiterStart",
                                      L"--minimized \"mit Leerzeichen ü\"", tmp.pfad());
  ASSERT_TRUE(kind.gestartet()) << letzter_os_fehler();
  // Pumping messages lets this thread process the child's WM_COPYDATA. The wait ends only once the
  // child has ended and the callback has run.
  ASSERT_TRUE(pumpen_bis([&] { return kind.endet_binnen(0) && !erhalten.empty(); }, 120s));
  EXPECT_EQ(kind.exit_code(), 0u);
  ASSERT_EQ(erhalten.size(), 1u);
  const auto& a = erhalten[0];
  EXPECT_NE(std::find(a.begin(), a.end(), "--minimized"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "mit Leerzeichen ü"), a.end());
  std::filesystem::path o = breit(ordner[0]);
  // equivalent compares what the paths refer to, so different spellings of the same folder still
  // match.
  EXPECT_TRUE(std::filesystem::equivalent(o, tmp.pfad())) << ordner[0];
  EXPECT_FALSE(app->fenster("main")->sichtbar()) << "the shell itself only runs the callback";
}
