// The installer's command lines and the update thread's schedule (with a test clock).
#include "lib/update.h"

#include <gtest/gtest.h>

#include "support/log_mitschnitt.h"
#include "support/shell_stellvertreter.h"

namespace {

using nimbo::Installationsmodus;

TEST(ArgumentQuoten, QuotesByTheWindowsRulesWhenEmptyOrHoldingBlankTabSlashOrQuote) {
  const std::pair<std::string, std::string> faelle[] = {
      {"--minimized", "--minimized"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"/x", "\"/x\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"C:\\pfad\\datei", "C:\\pfad\\datei"},
      {"sag \"hallo\"", "\"sag \\\"hallo\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"x\"y", "\"x\\\"y\""},
      {"ümlaut", "ümlaut"},
  };
  for (const auto& [roh, gequotet] : faelle) EXPECT_EQ(nimbo::argument_quoten(roh), gequotet) << roh;
}

TEST(InstallerParameter, FollowTheModeAndCarryTheProgramsArguments) {
  using M = Installationsmodus;
  // passiv adds /P and still adds /S, both with /R, while einfach has neither; /ARGS always ends
  // the switches, even with no arguments, and each argument is quoted by argument_quoten.
  EXPECT_EQ(nimbo::setup_parameter(M::passiv, {"--minimized"}), "/P /UPDATE /R /ARGS --minimized");
  EXPECT_EQ(nimbo::setup_parameter(M::passiv, {}), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(nimbo::setup_parameter(M::still, {"--minimized"}), "/S /UPDATE /R /ARGS --minimized");
  EXPECT_EQ(nimbo::setup_parameter(M::einfach, {}), "/UPDATE /ARGS");
  EXPECT_EQ(nimbo::setup_parameter(M::passiv, {"--minimized", "", "a b"}),
            "/P /UPDATE /R /ARGS --minimized \"\" \"a b\"");

  const std::filesystem::path msi =
      std::filesystem::path("C:\\Users\\Jörg Ä\\AppData\\Local\\Temp") / "Nimbo-Drive.msi";
  // u8string gives char8_t text, so the expected path is taken byte for byte as UTF-8; the msi
  // path is always quoted.
  const std::string datei = std::string(reinterpret_cast<const char*>(msi.u8string().c_str()));
  // The mode maps to /passive, /quiet or /qb+; the arguments are joined with blanks into
  // LAUNCHAPPARGS, where a quote is doubled rather than escaped with a backslash.
  EXPECT_EQ(nimbo::msi_parameter(msi, M::passiv, {"--minimized"}),
            "/i \"" + datei + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--minimized\"");
  EXPECT_EQ(nimbo::msi_parameter(msi, M::still, {}),
            "/i \"" + datei + "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(nimbo::msi_parameter(msi, M::einfach, {"a", "b\"c"}),
            "/i \"" + datei + "\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"a b\"\"c\"");
}

// Virtual seconds; ends the loop once the time passes the bound.
struct TestUhr : nimbo::UpdateUhr {
  std::int64_t jetzt = 0;
  std::int64_t ende;
  // Every requested sleep in order, for checking the schedule.
  std::vector<std::int64_t> schlaefe;
  explicit TestUhr(std::int64_t bis) : ende(bis) {}
  bool schlafen(std::chrono::seconds dauer) override {
    schlaefe.push_back(dauer.count());
    jetzt += dauer.count();
    // Returning false ends update_schleife; the <= lets a pass that falls exactly on the bound
    // still run.
    return jetzt <= ende;
  }
};

TEST(UpdateSchleife, FirstPassAfter90sThenEverySixHoursFromTheEndOfAPassSkippedWhileUploading) {
  testhilfe::ShellStellvertreter app;
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
  app.verwalten(std::make_shared<nimbo::App>(nimbo::App{"", zustand}));
  // Bound 87490: the sleeps reach 90, 21990, 43590, 65190 and 86790, and the next one reaches
  // 108390 and stops the loop, so five sleeps of 21600 follow the first.
  TestUhr uhr(90 + 4 * 21600 + 1000);
  testhilfe::LogMitschnitt log;

  std::vector<std::int64_t> durchgaenge;
  int nummer = 0;
  auto fabrik = [&](shell::App& a, nimbo::ZustandHandle z) -> tl::expected<nimbo::Updater, std::string> {
    EXPECT_EQ(&a, &app);
    EXPECT_EQ(z, zustand);
    durchgaenge.push_back(uhr.jetzt);
    ++nummer;
    // The first pass takes 300 s; after the second one an upload starts and is still running at the next.
    if (nummer == 1) uhr.jetzt += 300;
    if (nummer == 2) z->mit([](nimbo::Zustand& s) { s.uploads = 2; });
    // Each failed build is logged as a warning and the loop carries on.
    return tl::unexpected("Updater " + std::to_string(nummer) + " nicht gebaut");
  };
  const auto faden = std::this_thread::get_id();
  nimbo::update_schleife(app, uhr, [&](shell::App& a, nimbo::ZustandHandle z) {
    EXPECT_EQ(std::this_thread::get_id(), faden);  // the pass runs on the update thread itself
    return fabrik(a, z);
  });

  // 90: pass 1 (ends 390); 390+21600: pass 2, sets uploads; +21600: skipped; uploads still 2 afterwards.
  EXPECT_EQ(durchgaenge, (std::vector<std::int64_t>{90, 390 + 21600}));
  EXPECT_EQ(uhr.schlaefe.front(), 90);
  for (std::size_t i = 1; i < uhr.schlaefe.size(); ++i) EXPECT_EQ(uhr.schlaefe[i], 21600);
  EXPECT_EQ(log.zeilen(),
            (std::vector<std::string>{"warning nimbo_drive_lib: [update] Updater 1 nicht gebaut",
                                      "warning nimbo_drive_lib: [update] Updater 2 nicht gebaut"}));
}

TEST(UpdateSchleife, ThePassAfterAnUploadEndedRunsOnItsSchedule) {
  testhilfe::ShellStellvertreter app;
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
  // An upload is running before the loop starts, so the pass at 90 is skipped.
  zustand->mit([](nimbo::Zustand& s) { s.uploads = 1; });
  app.verwalten(std::make_shared<nimbo::App>(nimbo::App{"", zustand}));
  TestUhr uhr(90 + 2 * 21600);
  std::vector<std::int64_t> durchgaenge;
  // The upload ends one second after the first, skipped pass.
  struct UhrMitUpload : nimbo::UpdateUhr {
    TestUhr& innen;
    nimbo::ZustandHandle z;
    UhrMitUpload(TestUhr& u, nimbo::ZustandHandle zs) : innen(u), z(std::move(zs)) {}
    bool schlafen(std::chrono::seconds d) override {
      // At the second sleep, just after the skipped pass, the upload ends.
      if (innen.jetzt == 90) z->mit([](nimbo::Zustand& s) { s.uploads = 0; });
      return innen.schlafen(d);
    }
  } mit_upload(uhr, zustand);
  nimbo::update_schleife(app, mit_upload, [&](shell::App&, nimbo::ZustandHandle) {
    durchgaenge.push_back(uhr.jetzt);
    return tl::expected<nimbo::Updater, std::string>(tl::unexpect, "x");
  });
  // A skipped pass does not shift the schedule: the next passes fall at 21690 and 43290, six hours
  // apart, since a pass that takes no time ends when it starts.
  EXPECT_EQ(durchgaenge, (std::vector<std::int64_t>{90 + 21600, 90 + 2 * 21600}));
}

TEST(UpdateSchleife, EndsAloneWhenTheStateIsMissingOrItsLockIsBroken) {
  testhilfe::ShellStellvertreter ohne;
  TestUhr uhr(1000000);
  int gebaut = 0;
  auto fabrik = [&](shell::App&, nimbo::ZustandHandle) {
    ++gebaut;
    return tl::expected<nimbo::Updater, std::string>(tl::unexpect, "x");
  };
  // With no App under management, the loop sleeps its first 90 s, finds no state and ends without
  // building an Updater.
  nimbo::update_schleife(ohne, uhr, fabrik);
  EXPECT_EQ(uhr.schlaefe, std::vector<std::int64_t>{90});

  testhilfe::ShellStellvertreter app;
  auto zustand = std::make_shared<nimbo::GeteilterZustand>(nimbo::Zustand{});
  app.verwalten(std::make_shared<nimbo::App>(nimbo::App{"", zustand}));
  try {
    // This throwing callback is how the test breaks the state's lock; the exception itself still
    // propagates out of mit.
    zustand->mit([](nimbo::Zustand&) -> int { throw std::runtime_error("kaputt"); });
  } catch (const std::runtime_error&) {
  }
  TestUhr zweite(1000000);
  nimbo::update_schleife(app, zweite, fabrik);
  EXPECT_EQ(zweite.schlaefe, std::vector<std::int64_t>{90});
  // Neither run built an Updater.
  EXPECT_EQ(gebaut, 0);
}

}  // namespace
