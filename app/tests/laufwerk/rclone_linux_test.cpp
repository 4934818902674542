// Starting and stopping the mount process on Linux. The obscured token is checked with the real
// `rclone reveal`; the start rules use a stand-in companion (a shell script that records its command line
// and environment, then sleeps and never answers the remote control).

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "laufwerk/intern.h"
#include "laufwerk/laufwerk.h"
#include "laufwerk/rclone_faelle.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/prozess.h"
#include "system/system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard output of a program, run without a shell.
std::string ausgabe(std::vector<std::string> argv) {
  // Forks and execs argv with its standard output on a pipe and returns everything it wrote; if
  // the pipe cannot be made the result is an empty string.
  int rohr[2];
  if (pipe(rohr) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The write end becomes the child's stdout; both original ends are then closed so that the
    // parent's read sees end of file once the child exits.
    dup2(rohr[1], 1);
    close(rohr[0]);
    close(rohr[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // execvp searches PATH; if it fails the child exits with 127 and writes nothing, so the caller
    // gets an empty string.
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must close its write end, or read would wait forever because a writer still exists.
  close(rohr[1]);
  std::string text;
  char puffer[4096];
  ssize_t n;
  while ((n = read(rohr[0], puffer, sizeof puffer)) > 0) text.append(puffer, static_cast<std::size_t>(n));
  close(rohr[0]);
  int status = 0;
  // Reaps the child so no zombie is left; its exit status is not used.
  waitpid(pid, &status, 0);
  return text;
}

// Splits text at the separator with getline, so "a\nb\n" gives {"a", "b"} with no empty last
// entry, and an empty text gives an empty vector.
std::vector<std::string> zeilen(const std::string& text, char trenner = '\n') {
  std::vector<std::string> aus;
  std::string zeile;
  std::istringstream ein(text);
  while (std::getline(ein, zeile, trenner)) aus.push_back(zeile);
  return aus;
}

// Signal 0 sends nothing; kill only reports whether the pid can still be signalled.
bool lebt(unsigned long pid) { return kill(static_cast<pid_t>(pid), 0) == 0; }

// Each token goes through verschleiern and back through the real `rclone reveal`: empty, plain
// ASCII, multi-byte UTF-8, 200 characters, and shell-special characters. The "--" keeps a form
// starting with a hyphen from being read as an option.
TEST(Verschleiern, TheRealRcloneRevealsTheToken) {
  for (const std::string& token : {std::string(), std::string("tok-123"), std::string("Grüße ÄÖÜ ß € 日本語"),
                                   std::string(200, 'z'), std::string("-a'b\"c $d \\e")}) {
    const auto verschleiert = laufwerk::verschleiern(token);
    EXPECT_EQ(ausgabe({"rclone", "reveal", "--", verschleiert}), token + "\n") << token;
  }
}

// Fixture with a temporary folder holding the program, data, cache, log and config paths, and a
// shell script in place of the companion that writes "<script>.env" and "<script>.args" and then
// sleeps.
class Start : public ::testing::Test {
 protected:
  Start() {
    // Points the XDG data folder into the temporary folder; setenv with 1 overwrites any value the
    // environment already had.
    setenv("XDG_DATA_HOME", (ordner / "daten").c_str(), 1);
    pfade.rclone_exe = ordner / "programm" / "rclone";
    pfade.cache_ordner = ordner / "daten" / "cache";
    pfade.log_datei = ordner / "logs" / "rclone.log";
    pfade.konfig_datei = ordner / "daten" / "rclone.conf";
    // The arguments go to a temporary file that is renamed at the end, so once "<script>.args"
    // exists it is complete; each argument sits on its own line.
    testhilfe::datei_schreiben(pfade.rclone_exe,
                               "#!/bin/sh\n"
                               // The environment first: the test waits for the arguments file only.
                               "env > \"$0.env\"\n"
                               "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"
                               "exec sleep 600\n");
    // owner_all gives the owner execute permission, which the start needs to exec the script.
    fs::permissions(pfade.rclone_exe, fs::perms::owner_all);
    fs::create_directories(ordner / "logs");
  }
  // Kills a started child with SIGKILL so that no sleeping script outlives the fixture; a pid of 0
  // is treated as having nothing to kill.
  ~Start() override {
    if (prozess && laufwerk::rclone_pid(*prozess))
      kill(static_cast<pid_t>(laufwerk::rclone_pid(*prozess)), SIGKILL);
  }

  // Waits for the arguments file and returns one entry per line; the wait failing is recorded as a
  // test failure, not an abort.
  std::vector<std::string> argumente() {
    const auto datei = fs::path(pfade.rclone_exe.string() + ".args");
    EXPECT_TRUE(testhilfe::warte_bis([&] { return fs::exists(datei); }));
    return zeilen(testhilfe::datei_lesen(datei));
  }
  // Returns the value of the first "NAME=" line of the environment dump, matched as a prefix so
  // that NAME_X does not match NAME, or "<fehlt>" when absent.
  std::string variable(const std::string& name) {
    for (const auto& z : zeilen(testhilfe::datei_lesen(pfade.rclone_exe.string() + ".env")))
      if (z.rfind(name + "=", 0) == 0) return z.substr(name.size() + 1);
    return "<fehlt>";
  }

  testhilfe::TempOrdner ordner;
  laufwerk::Pfade pfade;
  std::optional<laufwerk::RcloneProzess> prozess;
  const api::Anmeldung login{"m.muster", "geheimer-token-ü", "Max", "Muster GmbH", "g1"};
};

// One start checked from all sides: exact arguments, the mount point and cache folder made
// beforehand, the remote's settings in the environment, the remote-control credentials, inherited
// variables, the three standard streams, and the log line with the pid.
TEST_F(Start, CommandLineEnvironmentAndStreamsOfTheChild) {
  testhilfe::LogMitschnitt log;
  setenv("RCLONE_RC_USER", "von-aussen", 1);  // replaced, not doubled
  setenv("NIMBO_ERBE", "geerbt", 1);
  auto p = laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, login, 'Q', std::nullopt);
  ASSERT_TRUE(p) << p.error();
  prozess = std::move(*p);
  const auto pid = laufwerk::rclone_pid(*prozess);
  const std::string punkt = nimbo::system::einhaengepunkt('Q').string();
  // The expected arguments are built with the port the start chose, since the test does not pick
  // it.
  const auto erwartet = rclone_fall::argumente(pfade, punkt, prozess->rc_port);
  EXPECT_EQ(argumente(), erwartet);
  EXPECT_TRUE(fs::is_directory(punkt));  // the mount point exists before the start
  EXPECT_TRUE(fs::is_directory(pfade.cache_ordner));

  EXPECT_EQ(variable("RCLONE_CONFIG_NIMBODRIVE_TYPE"), "webdav");
  EXPECT_EQ(variable("RCLONE_CONFIG_NIMBODRIVE_URL"), "https://127.0.0.1:4443/tekta/");
  EXPECT_EQ(variable("RCLONE_CONFIG_NIMBODRIVE_VENDOR"), "other");
  EXPECT_EQ(variable("RCLONE_CONFIG_NIMBODRIVE_USER"), "m.muster");
  // The password variable holds the obscured token; the real rclone reveals it back to the token
  // followed by a newline.
  EXPECT_EQ(ausgabe({"rclone", "reveal", "--", variable("RCLONE_CONFIG_NIMBODRIVE_PASS")}),
            login.token + "\n");
  EXPECT_EQ(variable("RCLONE_RC_USER"), "nimbodrive");
  EXPECT_EQ(variable("RCLONE_RC_PASS"), prozess->rc_passwort);
  EXPECT_EQ(variable("NIMBO_ERBE"), "geerbt");
  const auto umgebung = testhilfe::datei_lesen(pfade.rclone_exe.string() + ".env");
  // "von-aussen" appears nowhere in the dump, so the inherited RCLONE_RC_USER was replaced rather
  // than passed on beside the new one.
  EXPECT_EQ(umgebung.find("von-aussen"), std::string::npos);

  // Descriptors 0, 1 and 2 of the child are links in /proc pointing at /dev/null.
  for (int fd : {0, 1, 2})
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null");
  EXPECT_FALSE(prozess->gemeldet);
  EXPECT_EQ(prozess->buchstabe, 'Q');
  EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib::laufwerk: [laufwerk] rclone gestartet (pid " +
                           std::to_string(pid) + ", Q:)"));

  // A second start has a password of its own.
  auto zweiter = laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, login, 'R', std::nullopt);
  ASSERT_TRUE(zweiter);
  EXPECT_NE(zweiter->rc_passwort, prozess->rc_passwort);
  kill(static_cast<pid_t>(laufwerk::rclone_pid(*zweiter)), SIGKILL);
  EXPECT_TRUE(testhilfe::warte_bis([&] { return laufwerk::rclone_beendet(*zweiter).has_value(); }));
  // A child ended by SIGKILL is reported as "signal: 9".
  EXPECT_EQ(laufwerk::rclone_beendet(*zweiter), "signal: 9");

  // No log line contains the sign-in token or the remote-control password.
  for (const auto& zeile : log.zeilen()) {
    EXPECT_EQ(zeile.find(login.token), std::string::npos) << zeile;
    EXPECT_EQ(zeile.find(prozess->rc_passwort), std::string::npos) << zeile;
  }
  // Cleared so that later tests in this process do not inherit them.
  unsetenv("RCLONE_RC_USER");
  unsetenv("NIMBO_ERBE");
}

TEST_F(Start, TheUsersOwnSettingsOfTheRemoteNeverReachTheChild) {
  // Each setting of the remote changes the name of the companion's cache folder, and the program must
  // know that name. Other remotes' settings and the companion's general ones stay.
  const std::pair<const char*, const char*> erbe[] = {{"RCLONE_WEBDAV_BEARER_TOKEN", "fremd"},
                                                      {"RCLONE_WEBDAV_HEADERS", "X-A,1"},
                                                      {"RCLONE_CONFIG_NIMBODRIVE_BEARER_TOKEN", "fremd"},
                                                      {"RCLONE_CONFIG_NIMBODRIVE_PASS", "fremd"},
                                                      {"RCLONE_CONFIG_ANDERE_URL", "https://andere/"},
                                                      {"RCLONE_CA_CERT", "/etc/ca.pem"}};
  // Set just before the start and cleared right after it, ahead of the assertion, so a failed
  // start leaves none of them set.
  for (const auto& [name, wert] : erbe) setenv(name, wert, 1);
  auto p = laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, login, 'Q', std::nullopt);
  for (const auto& [name, wert] : erbe) unsetenv(name);
  ASSERT_TRUE(p) << p.error();
  prozess = std::move(*p);
  // Called only for its wait: the script writes its environment before its arguments.
  argumente();  // the script has written its environment
  EXPECT_EQ(variable("RCLONE_WEBDAV_BEARER_TOKEN"), "<fehlt>");
  EXPECT_EQ(variable("RCLONE_WEBDAV_HEADERS"), "<fehlt>");
  EXPECT_EQ(variable("RCLONE_CONFIG_NIMBODRIVE_BEARER_TOKEN"), "<fehlt>");
  // The inherited "fremd" is replaced by the obscured sign-in token.
  EXPECT_EQ(variable("RCLONE_CONFIG_NIMBODRIVE_PASS"), laufwerk::verschleiern(login.token));
  EXPECT_EQ(variable("RCLONE_CONFIG_ANDERE_URL"), "https://andere/");
  EXPECT_EQ(variable("RCLONE_CA_CERT"), "/etc/ca.pem");
}

// The script never answers the remote control, so stopping has to end it by force; 9 to 60 seconds
// brackets a wait of about ten, after which the pid is gone and only the hard-end warning is
// logged.
TEST_F(Start, AChildThatIgnoresQuitIsEndedByForceAfterAboutTenSeconds) {
  testhilfe::LogMitschnitt log;
  auto p = laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, login, 'Q', std::nullopt);
  ASSERT_TRUE(p);
  prozess = std::move(*p);
  const auto pid = laufwerk::rclone_pid(*prozess);
  argumente();  // the script has run up to its sleep
  const auto anfang = std::chrono::steady_clock::now();
  laufwerk::rclone_stoppen(*prozess);
  const auto dauer = std::chrono::steady_clock::now() - anfang;
  EXPECT_GE(dauer, 9s);
  EXPECT_LT(dauer, 60s);
  EXPECT_FALSE(lebt(pid));
  EXPECT_TRUE(log.enthaelt("warning nimbo_drive_lib::laufwerk: [laufwerk] rclone hart beendet"));
  // The line of a normal end is absent, so the forced end is not logged as a clean one.
  EXPECT_FALSE(log.enthaelt("[laufwerk] rclone beendet"));
}

// The script is replaced by one that exits with 3 at once; the host "h" suffices because the
// script never contacts it.
TEST_F(Start, AChildThatEndsByItselfReportsItsExitCode) {
  testhilfe::datei_schreiben(pfade.rclone_exe, "#!/bin/sh\nexit 3\n");
  auto p = laufwerk::rclone_starten_bei("h", pfade, login, 'Q', std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_TRUE(testhilfe::warte_bis([&] { return laufwerk::rclone_beendet(*p).has_value(); }));
  EXPECT_EQ(laufwerk::rclone_beendet(*p), "exit code: 3");
  // Stopping a child that has already ended is quick and clean.
  testhilfe::LogMitschnitt log;
  laufwerk::rclone_stoppen(*p);
  EXPECT_TRUE(log.enthaelt("info nimbo_drive_lib::laufwerk: [laufwerk] rclone beendet"));
}

// Boundary case: a log of exactly 5,000,000 bytes is kept and one of 5,000,001 is deleted before
// the start.
TEST_F(Start, LogFileAboveFiveMillionBytesIsDeletedBeforeTheStart) {
  for (const auto& [groesse, bleibt] :
       {std::pair<std::uintmax_t, bool>{5'000'000, true}, {5'000'001, false}}) {
    SCOPED_TRACE(groesse);
    { std::ofstream(pfade.log_datei, std::ios::binary | std::ios::trunc); }
    fs::resize_file(pfade.log_datei, groesse);
    auto p = laufwerk::rclone_starten_bei("h", pfade, login, 'Q', std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(fs::exists(pfade.log_datei), bleibt);
    // Each child is killed and reaped before the next round, so two starts never overlap.
    kill(static_cast<pid_t>(laufwerk::rclone_pid(*p)), SIGKILL);
    EXPECT_TRUE(testhilfe::warte_bis([&] { return laufwerk::rclone_beendet(*p).has_value(); }));
  }
}

// rclone_starten without a host: a missing program is reported with its path, a non-executable
// file with the system's text for EACCES.
TEST_F(Start, StartErrorsNameThePathOrTheSystemsReason) {
  fs::remove(pfade.rclone_exe);
  auto fehlt = laufwerk::rclone_starten(pfade, login, 'Q', std::nullopt);
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.error(), "rclone fehlt: " + pfade.rclone_exe.string());
  EXPECT_FALSE(fs::exists(pfade.cache_ordner));  // nothing else happened

  // Read and write permission only, so exec fails with EACCES, which the message ends as "(os
  // error 13)".
  testhilfe::datei_schreiben(pfade.rclone_exe, "kein Programm");
  fs::permissions(pfade.rclone_exe, fs::perms::owner_read | fs::perms::owner_write);
  auto startet_nicht = laufwerk::rclone_starten(pfade, login, 'Q', std::nullopt);
  ASSERT_FALSE(startet_nicht);
  EXPECT_EQ(startet_nicht.error(), "rclone startet nicht: " + nimbo::system::fehlertext_os(EACCES));
  EXPECT_THAT(startet_nicht.error(), ::testing::EndsWith("(os error 13)"));
}

// The record with a NUL in the user name is refused with the environment-check error, and no
// "<script>.env" exists, so the script never ran.
TEST_F(Start, ANulInTheRecordStartsNoCompanion) {
  auto p =
      laufwerk::rclone_starten_bei("127.0.0.1:4443", pfade, rclone_fall::nul_anmeldung(), 'Q', std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), rclone_fall::nul_fehler);
  EXPECT_FALSE(fs::exists(pfade.rclone_exe.string() + ".env"));
}

// What each descriptor of the process points at (a path, "socket:[inode]", "pipe:[inode]").
std::vector<std::string> ziele(const std::string& pid) {
  // Descriptor targets of a process read from /proc; a listing error leaves the list empty, and a
  // descriptor that closes between listing and reading is skipped.
  std::vector<std::string> aus;
  std::error_code f;
  for (const auto& e : fs::directory_iterator("/proc/" + pid + "/fd", f)) {
    const auto ziel = fs::read_symlink(e.path(), f);
    if (!f) aus.push_back(ziel.string());
  }
  return aus;
}

TEST(Kind, TheRealCompanionGetsNoDescriptorOfOursButItsThreeStreams) {
  // What the program holds when the drive thread starts the companion: its log as the start-up opens
  // it, the single-instance socket, and a file and a socket opened without close-on-exec.
  testhilfe::TempOrdner ordner;
  // A rotating sink of 40000 bytes with no backup files; the message is written so that the log
  // file is open.
  auto log =
      std::make_shared<spdlog::sinks::rotating_file_sink_mt>((ordner / "nimbodrive.log").native(), 40000, 0);
  log->log(spdlog::details::log_msg("t", spdlog::level::info, "offen"));
  // Opened without O_CLOEXEC, so it would survive an exec unless the start closes it.
  const int datei = ::open((ordner / "offen.txt").c_str(), O_RDWR | O_CREAT, 0600);
  // A listening Unix socket bound to a path in the temporary folder; the path must be shorter than
  // sun_path to leave room for its terminating NUL.
  const int einzel = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  const std::string sockel = (ordner / "s").string();
  ASSERT_LT(sockel.size(), sizeof adresse.sun_path);
  std::copy(sockel.begin(), sockel.end(), adresse.sun_path);
  ASSERT_EQ(::bind(einzel, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
  ASSERT_EQ(::listen(einzel, 1), 0);
  // A TCP socket that is never bound, only held open.
  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(datei, 0);
  ASSERT_GE(tcp, 0);
  // Our own descriptor targets before the start; the child's list is later compared against it.
  const auto unsere = ziele("self");
  // The log closes at every exec, also of children started elsewhere (an opener).
  int log_fd = -1;
  // Finds the log's descriptor by the file name of its link target; FD_CLOEXEC on it is then
  // required.
  for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    if (std::error_code f; fs::read_symlink(e.path(), f).filename() == "nimbodrive.log")
      log_fd = std::stoi(e.path().filename().string());
  ASSERT_GE(log_fd, 0);
  EXPECT_TRUE(::fcntl(log_fd, F_GETFD) & FD_CLOEXEC);

  // Runs the real rclone as a remote-control server without authentication on a free port, with
  // its config file in the temporary folder.
  const auto port = std::to_string(testhilfe::freier_port());
  auto kind =
      laufwerk::kind_starten("/usr/bin/rclone", {"rcd", "--rc-no-auth", "--rc-addr", "127.0.0.1:" + port},
                             {{"RCLONE_CONFIG", (ordner / "rclone.conf").string()}}, std::nullopt, "");
  ASSERT_TRUE(kind) << kind.error();
  const auto pid = std::to_string(laufwerk::kind_pid(*kind));
  // Once it listens, rclone has opened what it opens itself.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return testhilfe::port_offen(std::stoi(port)); }));
  const auto seine = ziele(pid);
  std::vector<std::string> stroeme;
  // The streams are read before the child is killed, while its /proc entry still exists.
  for (int fd : {0, 1, 2}) stroeme.push_back(fs::read_symlink("/proc/" + pid + "/fd/" + std::to_string(fd)));
  // The child is killed and our descriptors closed before any check, so a failing expectation
  // leaves nothing open.
  laufwerk::kind_toeten(*kind);
  ::close(datei);
  ::close(einzel);
  ::close(tcp);

  // A non-empty list shows that the child's /proc descriptors could be read at all.
  ASSERT_FALSE(seine.empty());
  for (const auto& ziel : seine) {
    // Kernel objects without a name of their own (rclone's epoll) say nothing about whose they are.
    if (ziel == "/dev/null" || ziel.rfind("anon_inode:", 0) == 0) continue;
    // Sockets appear as "socket:[inode]", so an inherited socket would show the same target in
    // both lists.
    EXPECT_EQ(std::count(unsere.begin(), unsere.end(), ziel), 0) << ziel;
    EXPECT_EQ(ziel.find("nimbodrive.log"), std::string::npos) << ziel;
  }
  EXPECT_EQ(stroeme, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

// Stand-in companion: notes each SIGTERM as a line in "<script>.signale" and ends on it with exit code 0,
// or, when it hangs, goes on; "<script>.bereit" appears once the trap stands.
fs::path term_stellvertreter(const testhilfe::TempOrdner& ordner, bool endet_auf_term) {
  // The script name depends on the mode, so both kinds can live in one folder.
  const auto skript = ordner / (endet_auf_term ? "endet" : "haengt");
  // The ready file is written after the trap line, so its existence means the trap is set; the
  // loop sleeps in 0.1-second steps so the shell gets to the trap soon after the signal.
  testhilfe::datei_schreiben(skript, std::string("#!/bin/sh\n") + "trap 'echo TERM >> \"$0.signale\"" +
                                         (endet_auf_term ? "; exit 0" : "") +
                                         "' TERM\n"
                                         ": > \"$0.bereit\"\n"
                                         "while :; do sleep 0.1; done\n");
  fs::permissions(skript, fs::perms::owner_all);
  return skript;
}

// A script that exits on TERM must end under the deadline with exit code 0 and no log line; one
// that ignores it must take at least the deadline, then be killed with "signal: 9" and one
// warning. Each receives exactly one TERM.
TEST(Kind, TheFallbackSendsTermFirstAndKillsOnlyACompanionThatHangsOnIt) {
  struct Fall {
    bool endet_auf_term;
    std::string status;
  };
  for (const auto& fall : {Fall{true, "exit code: 0"}, Fall{false, "signal: 9"}}) {
    SCOPED_TRACE(fall.status);
    testhilfe::TempOrdner ordner;
    const auto skript = term_stellvertreter(ordner, fall.endet_auf_term);
    auto kind = laufwerk::kind_starten(skript, {}, {}, std::nullopt, "");
    ASSERT_TRUE(kind) << kind.error();
    const auto pid = laufwerk::kind_pid(*kind);
    // TERM sent before the trap stands would end the script by default and leave the signals file
    // empty.
    ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(skript.string() + ".bereit"); }));
    // The log is captured from here, so the only lines seen are those of the stop.
    testhilfe::LogMitschnitt log;
    const auto anfang = std::chrono::steady_clock::now();
    laufwerk::kind_toeten(*kind);
    const auto dauer = std::chrono::steady_clock::now() - anfang;
    EXPECT_EQ(laufwerk::kind_beendet(*kind), fall.status);
    EXPECT_EQ(testhilfe::lesen_was_geht(skript.string() + ".signale"), "TERM\n");
    EXPECT_FALSE(lebt(pid));
    if (fall.endet_auf_term) {
      EXPECT_LT(dauer, nimbo::system::frist_nach_sigterm);
      EXPECT_TRUE(log.zeilen().empty());
    } else {
      EXPECT_GE(dauer, nimbo::system::frist_nach_sigterm);
      EXPECT_THAT(log.zeilen(), ::testing::ElementsAre(
                                    "warning nimbo_drive_lib::laufwerk: [laufwerk] rclone endet nicht auf "
                                    "SIGTERM: SIGKILL (pid " +
                                    std::to_string(pid) + ")"));
    }
  }
}

// The child is started on a thread that ends right after; it then ends by its trap with exit code
// 0 and one TERM line, where a kill would give "signal: 9" and no line.
TEST(Kind, ACompanionWhoseStartingThreadEndsGetsTermNotKill) {
  testhilfe::TempOrdner ordner;
  const auto skript = term_stellvertreter(ordner, true);
  // The optional shows whether the thread assigned a result at all, apart from the start's own
  // success or error.
  std::optional<tl::expected<laufwerk::Kind, std::string>> kind;
  std::thread([&] {
    kind = laufwerk::kind_starten(skript, {}, {}, std::nullopt, "");
    // The trap must stand before this thread ends and the kernel signals the child.
    testhilfe::warte_bis([&] { return fs::exists(skript.string() + ".bereit"); });
  }).join();
  // Both layers must hold: the thread assigned a result, and that result is a started child.
  ASSERT_TRUE(kind && *kind) << (kind ? kind->error() : "");
  ASSERT_TRUE(testhilfe::warte_bis([&] { return laufwerk::kind_beendet(**kind).has_value(); }));
  EXPECT_EQ(laufwerk::kind_beendet(**kind), "exit code: 0");
  EXPECT_EQ(testhilfe::lesen_was_geht(skript.string() + ".signale"), "TERM\n");
}

TEST(Kind, TheRealMountEndedByTheFallbackUnmountsItselfAndKeepsItsCacheNotes) {
  // A local folder as the remote: rclone mounts it through FUSE as it mounts the share.
  testhilfe::TempOrdner ordner;
  // A local folder serves as the remote; with a 60-second write-back a new file is still marked
  // for upload when the stop comes.
  const auto quelle = ordner / "quelle", punkt = ordner / "punkt", cache = ordner / "cache";
  const auto log_datei = ordner / "rclone.log";
  fs::create_directories(quelle);
  auto kind = laufwerk::kind_starten(
      "/usr/bin/rclone",
      {"mount", quelle.string(), punkt.string(), "--vfs-cache-mode", "full", "--vfs-write-back", "60s",
       "--cache-dir", cache.string(), "--log-file", log_datei.string(), "--log-level", "INFO"},
      {{"RCLONE_CONFIG", (ordner / "rclone.conf").string()}}, std::nullopt, punkt.string());
  ASSERT_TRUE(kind) << kind.error();
  // Mountinfo fields are separated by spaces, so the mount point framed by spaces matches it and
  // not a longer path.
  ASSERT_TRUE(testhilfe::warte_bis([&] {
    return testhilfe::lesen_was_geht("/proc/self/mountinfo").find(" " + punkt.string() + " ") !=
           std::string::npos;
  }));
  // A file still to be uploaded when the companion ends: its note must survive whole.
  testhilfe::datei_schreiben(punkt / "neu.txt", "noch nicht hochgeladen");
  laufwerk::kind_toeten(*kind);

  const auto status = laufwerk::kind_beendet(*kind);
  // On SIGTERM rclone unmounts and exits with 128 + 15, unless its main loop, which ends as the unmount
  // lands, exits first with 0: which one wins is its own race. Never a kill.
  EXPECT_THAT(status, ::testing::Optional(::testing::AnyOf("exit code: 143", "exit code: 0")));
  EXPECT_THAT(testhilfe::lesen_was_geht(log_datei), ::testing::HasSubstr("Unmounted rclone mount"));
  // Searches the cache's metadata folder for the note of the new file; the note must parse as
  // JSON, with parse errors giving a discarded value rather than an exception, and must carry
  // Dirty as true.
  std::optional<fs::path> notiz;
  for (const auto& e : fs::recursive_directory_iterator(cache / "vfsMeta"))
    if (e.path().filename() == "neu.txt") notiz = e.path();
  ASSERT_TRUE(notiz);
  const auto wert = nlohmann::json::parse(testhilfe::lesen_was_geht(*notiz), nullptr, false);
  ASSERT_FALSE(wert.is_discarded()) << testhilfe::lesen_was_geht(*notiz);
  EXPECT_EQ(wert.value("Dirty", false), true);
  // The mount point is gone from mountinfo, so the process unmounted before exiting.
  EXPECT_EQ(testhilfe::lesen_was_geht("/proc/self/mountinfo").find(" " + punkt.string() + " "),
            std::string::npos);
}

// Codes up to 0x7fffffff print in decimal; with the high bit set, as 0xc0000005, they print as
// hex.
TEST(ExitStatus, WindowsCodesWithTheHighBitAreHexadecimal) {
  EXPECT_EQ(laufwerk::exit_status_text(0), "exit code: 0");
  EXPECT_EQ(laufwerk::exit_status_text(1), "exit code: 1");
  EXPECT_EQ(laufwerk::exit_status_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(laufwerk::exit_status_text(0xc0000005), "exit code: 0xc0000005");
}

}  // namespace
