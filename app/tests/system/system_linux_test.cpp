// The Linux layer against the real system: letters taken by real mounts, the autostart file launched by
// GLib's own launcher, the older setup under the XDG folders, FUSE presence, xdg-open's arguments and
// leftover rclone processes through /proc.

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "basis/fd_linux.h"
#include "basis/ordner_linux.h"
#include "support/alte_einrichtung.h"
#include "support/hilfen.h"
#include "support/log_mitschnitt.h"
#include "support/prozess.h"
#include "system/paketserver.h"
#include "system/system.h"

namespace fs = std::filesystem;
namespace sys = nimbo::system;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Sets environment variables for the test's life and restores them after.
class Umgebung {
 public:
  // Saves the variable's value only on its first change for a given name, so the destructor
  // restores the value from before the test even after several setzen calls. An empty wert unsets
  // the variable.
  void setzen(const std::string& name, const std::optional<std::string>& wert) {
    if (!alt_.count(name)) {
      const char* vorher = std::getenv(name.c_str());
      alt_[name] = vorher ? std::optional<std::string>(vorher) : std::nullopt;
    }
    if (wert)
      ::setenv(name.c_str(), wert->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  // Puts back every variable that setzen touched. A name that was absent before the test is unset
  // again, not set to an empty string.
  ~Umgebung() {
    for (auto& [name, wert] : alt_) {
      if (wert)
        ::setenv(name.c_str(), wert->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // Maps each changed name to its value before the test's first change, or to nullopt if it was
  // not set then.
  std::map<std::string, std::optional<std::string>> alt_;
};

// Each test gets a fresh temporary folder as HOME, XDG_DATA_HOME and XDG_CONFIG_HOME, so every
// path the system layer derives lies inside tmp. Members are destroyed in reverse order, so
// umgebung restores the environment before tmp goes away.
class SystemLinux : public ::testing::Test {
 protected:
  // HOME is the folder itself, while data and config are subfolders. This lets tests see which of
  // the three the system layer actually used.
  void SetUp() override {
    // A blank in the data folder: mountinfo escapes it as \040.
    daten = tmp / "daten mit blank";
    konfig = tmp / "konfig";
    fs::create_directories(daten);
    fs::create_directories(konfig);
    umgebung.setzen("HOME", tmp.pfad().string());
    umgebung.setzen("XDG_DATA_HOME", daten.string());
    umgebung.setzen("XDG_CONFIG_HOME", konfig.string());
  }

  // owner_all adds the execute bit, so the script can be started as a program; the rest gets read
  // only.
  void ausfuehrbar(const fs::path& pfad, const std::string& inhalt) {
    testhilfe::datei_schreiben(pfad, inhalt);
    fs::permissions(pfad, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  testhilfe::TempOrdner tmp;
  fs::path daten, konfig;
  Umgebung umgebung;
};

// Both cases, HOME unset and HOME a relative path, must land on the password database's home. Both
// einhaengepunkt and xdg_ordner must give that same folder.
TEST_F(SystemLinux, WithoutAUsableHomeTheFoldersAreTheShells) {
  // The shell takes the password database's home then; the mount folders must lie where its data does.
  const auto* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const auto erwartet = fs::path(pw->pw_dir) / ".local/share/de.nbm.drive/laufwerke/Q:";
  umgebung.setzen("XDG_DATA_HOME", std::nullopt);
  // The first value is an empty optional, which unsets HOME; the second is the relative path
  // "relativ".
  for (const std::optional<std::string>& heim :
       {std::optional<std::string>(), std::optional<std::string>("relativ")}) {
    umgebung.setzen("HOME", heim);
    // The streamed text names the failing case, because both cases expect the same path.
    EXPECT_EQ(sys::einhaengepunkt('Q'), erwartet) << heim.value_or("(kein HOME)");
    EXPECT_EQ(basis::xdg_ordner("XDG_DATA_HOME", ".local/share").value() / "de.nbm.drive/laufwerke/Q:",
              erwartet);
  }
}

// A tmpfs mounted on a folder while it lives.
class Einhaengung {
 public:
  // Mounts a 1 MiB tmpfs, which needs root. On failure ok_ stays false and the destructor unmounts
  // nothing.
  explicit Einhaengung(const fs::path& ordner) : ordner_(ordner) {
    fs::create_directories(ordner_);
    ok_ = ::mount("none", ordner_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~Einhaengung() {
    // MNT_DETACH unmounts lazily, so a folder still in use is still detached.
    if (ok_) ::umount2(ordner_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  fs::path ordner_;
  bool ok_ = false;
};

// A folder served by a FUSE file system of its own, spoken straight on /dev/fuse: it lists a link "T:" to
// `ziel` and the name "x", and fails the listing's next read with EIO, as a file system fails whose
// server or disk goes wrong in the middle of a walk.
class FehlerhafterOrdner {
 public:
  // The mount options pass the open /dev/fuse descriptor to the kernel. rootmode gives the root's
  // file type, a folder. The serving thread starts only after mount succeeded, so it never reads
  // from an unmounted descriptor.
  FehlerhafterOrdner(const fs::path& ordner, fs::path ziel) : ordner_(ordner), ziel_(std::move(ziel)) {
    fs::create_directories(ordner_);
    fd_ = basis::Fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!fd_) return;
    // Root owns the mount (user_id and group_id 0), matching the tests that skip unless run as
    // root.
    const auto optionen = "fd=" + std::to_string(fd_.get()) + ",rootmode=40000,user_id=0,group_id=0";
    ok_ = ::mount("nimbo-test", ordner_.c_str(), "fuse", MS_NOSUID | MS_NODEV, optionen.c_str()) == 0;
    // The thread uses this object's members, so the destructor must join it before they are
    // destroyed.
    if (ok_) faden_ = std::thread([this] { dienen(); });
  }
  // The unmount must come before join. Until the read fails, dienen loops forever, and join would
  // block.
  ~FehlerhafterOrdner() {
    if (!ok_) return;
    ::umount2(ordner_.c_str(), MNT_DETACH);  // the server's next read ends with ENODEV
    faden_.join();
  }
  bool ok() const { return ok_; }

 private:
  // Builds the attributes for the only two nodes: the root as a 0755 folder, or the link as 0777.
  // All other fields stay zero.
  static fuse_attr attribute(std::uint64_t ino, std::uint32_t art) {
    fuse_attr a{};
    a.ino = ino;
    a.mode = art == S_IFDIR ? S_IFDIR | 0755 : S_IFLNK | 0777;
    a.nlink = 1;
    return a;
  }

  // A reply is a fuse_out_header followed by the payload. len counts both, error carries the
  // negated errno (0 on success), and unique echoes the request's number so the kernel can match
  // them. An error reply such as ENOENT is the 16-byte header alone.
  void antworten(std::uint64_t nummer, int fehler, const void* daten = nullptr, std::size_t laenge = 0) {
    std::vector<char> aus(sizeof(fuse_out_header) + laenge);
    fuse_out_header kopf{static_cast<std::uint32_t>(aus.size()), -fehler, nummer};
    std::memcpy(aus.data(), &kopf, sizeof kopf);
    if (laenge) std::memcpy(aus.data() + sizeof kopf, daten, laenge);
    (void)!::write(fd_.get(), aus.data(), aus.size());
  }

  // Reads one request per read() and answers it on the same descriptor. EINTR and ENOENT are
  // retried. Any shorter read ends the thread, including the failure after the destructor's
  // unmount.
  void dienen() {
    // The kernel refuses reads into buffers smaller than FUSE_MIN_READ_BUFFER; 128 KiB more leaves
    // room for any request.
    std::vector<char> puffer(FUSE_MIN_READ_BUFFER + (1 << 17));
    for (;;) {
      const auto n = ::read(fd_.get(), puffer.data(), puffer.size());
      if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
      // Also catches n == -1, since -1 is below the header size after the cast.
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
      fuse_in_header kopf;
      std::memcpy(&kopf, puffer.data(), sizeof kopf);
      const char* rumpf = puffer.data() + sizeof kopf;
      switch (kopf.opcode) {
        // Answers with the header's own protocol version, no feature flags, writes up to 64 KiB
        // and a time granularity of one nanosecond.
        case FUSE_INIT: {
          fuse_init_out init{};
          init.major = FUSE_KERNEL_VERSION;
          init.minor = FUSE_KERNEL_MINOR_VERSION;
          init.max_write = 1 << 16;
          init.time_gran = 1;
          antworten(kopf.unique, 0, &init, sizeof init);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out a{};
          // Only the root node is a folder; every other node id is treated as the link.
          a.attr = attribute(kopf.nodeid, kopf.nodeid == FUSE_ROOT_ID ? S_IFDIR : S_IFLNK);
          antworten(kopf.unique, 0, &a, sizeof a);
          break;
        }
        case FUSE_LOOKUP: {
          // The body of a lookup is the NUL-terminated name. Only "T:" in the root is found, so
          // "x" is listed but cannot be looked up.
          if (kopf.nodeid != FUSE_ROOT_ID || std::string(rumpf) != "T:") {
            antworten(kopf.unique, ENOENT);
            break;
          }
          fuse_entry_out e{};
          // Node 2 is the link; GETATTR and READLINK treat any node other than the root that way.
          e.nodeid = 2;
          e.attr = attribute(2, S_IFLNK);
          antworten(kopf.unique, 0, &e, sizeof e);
          break;
        }
        case FUSE_READLINK:
          // The target's bytes are sent without a trailing NUL; the reply's length tells the
          // kernel where it ends.
          antworten(kopf.unique, 0, ziel_.c_str(), ziel_.native().size());
          break;
        case FUSE_OPENDIR: {
          // A zero handle and no flags: READDIR does not look at the handle.
          fuse_open_out o{};
          antworten(kopf.unique, 0, &o, sizeof o);
          break;
        }
        case FUSE_READDIR: {
          fuse_read_in lesen;
          std::memcpy(&lesen, rumpf, sizeof lesen);
          // Offset 0 is the listing's first read. Any later read, which continues after the
          // entries already returned, fails with EIO; this is the mid-walk failure the test relies
          // on.
          if (lesen.offset != 0) {
            antworten(kopf.unique, EIO);
            break;
          }
          std::vector<char> eintraege;
          std::uint64_t stelle = 0;
          // Braced initializers evaluate left to right, so ino uses stelle before ++. "T:" gets
          // ino 3 and off 1, and "x" gets ino 4 and off 2. The kernel passes the last off back as
          // the next read's offset, so that read has offset 2 and gets EIO.
          for (auto [name, art] : {std::pair<std::string, std::uint32_t>{"T:", DT_LNK}, {"x", DT_DIR}}) {
            fuse_dirent d{stelle + 3, ++stelle, static_cast<std::uint32_t>(name.size()), art};
            const auto anfang = eintraege.size();
            // Each record is the fixed fuse_dirent part plus the name, padded to 8 bytes. For
            // "T:", FUSE_NAME_OFFSET 24 plus 2 name bytes gives 26, padded to 32, with the padding
            // left zero by resize.
            eintraege.resize(anfang + FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size()));
            std::memcpy(eintraege.data() + anfang, &d, FUSE_NAME_OFFSET);
            std::memcpy(eintraege.data() + anfang + FUSE_NAME_OFFSET, name.data(), name.size());
          }
          antworten(kopf.unique, 0, eintraege.data(), eintraege.size());
          break;
        }
        case FUSE_RELEASEDIR:
          antworten(kopf.unique, 0);
          break;
        // These requests are answered with nothing here; the loop simply reads the next one.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;
        default:
          // Every request not handled above fails with ENOSYS.
          antworten(kopf.unique, ENOSYS);
      }
    }
  }

  fs::path ordner_, ziel_;
  basis::Fd fd_;
  bool ok_ = false;
  std::thread faden_;
};

}  // namespace

// Needs root to mount. A letter counts as taken only while a real mount sits on its folder. The
// default letter is Q, then R once Q is taken, and P once Q through T are all taken.
TEST_F(SystemLinux, ALetterIsTakenExactlyWhileItsFolderIsAMountPoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  EXPECT_EQ(sys::einhaengepunkt('Q'), daten / "de.nbm.drive" / "laufwerke" / "Q:");
  // An existing folder that is not mounted stays free.
  fs::create_directories(sys::einhaengepunkt('R'));
  EXPECT_FALSE(sys::buchstabe_belegt('R'));
  EXPECT_EQ(sys::standard_buchstabe(), 'Q');
  {
    Einhaengung q(sys::einhaengepunkt('Q'));
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(sys::buchstabe_belegt('Q'));
    EXPECT_TRUE(sys::buchstabe_belegt('q'));
    // Bit 0 stands for A, so Q is bit 16 and the mask with only Q taken is 65536.
    EXPECT_EQ(sys::laufwerksmaske(), 1u << ('Q' - 'A'));
    const auto frei = sys::freie_buchstaben();
    EXPECT_EQ(std::count(frei.begin(), frei.end(), 'Q'), 0);
    // With Q taken, 22 letters remain free. Passing Q as the current letter adds it back, giving
    // 23.
    EXPECT_EQ(frei.size(), 22u);
    const auto mit_aktuell = sys::freie_buchstaben('Q');
    EXPECT_EQ(mit_aktuell.size(), 23u);
    EXPECT_EQ(sys::standard_buchstabe(), 'R');
    {
      Einhaengung r(sys::einhaengepunkt('R')), s(sys::einhaengepunkt('S')), t(sys::einhaengepunkt('T'));
      ASSERT_TRUE(r.ok() && s.ok() && t.ok());
      EXPECT_EQ(sys::standard_buchstabe(), 'P');
    }
  }
  // Once the tmpfs is unmounted (inner scope closed), Q is free and the default again.
  EXPECT_FALSE(sys::buchstabe_belegt('Q'));
  EXPECT_EQ(sys::standard_buchstabe(), 'Q');
  // None of the mounted letters are reported as network drives.
  EXPECT_TRUE(sys::netzlaufwerk_buchstaben().empty());
}

// Only Q (a mount directly in the letters folder) and T (a link to a mount elsewhere) count: 65536
// plus 524288 gives 589824. QQ: is mounted but is no letter, and U: links to a folder with no
// mount.
TEST_F(SystemLinux, LettersBehindLinksAreComparedResolved) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The data folder reached through a link, and one letter's folder itself a link to a mount elsewhere;
  // a link to an unmounted folder and names that are no letter count for nothing.
  const auto echt = tmp / "echte daten";
  fs::create_directories(echt);
  const auto verweis = tmp / "verweis";
  fs::create_directory_symlink(echt, verweis);
  umgebung.setzen("XDG_DATA_HOME", verweis.string());
  const auto laufwerke = verweis / "de.nbm.drive" / "laufwerke";
  Einhaengung q(laufwerke / "Q:");
  Einhaengung anderswo(tmp / "anderswo");
  Einhaengung kein_buchstabe(laufwerke / "QQ:");
  ASSERT_TRUE(q.ok() && anderswo.ok() && kein_buchstabe.ok());
  fs::create_directories(tmp / "leer");
  fs::create_directory_symlink(tmp / "anderswo", laufwerke / "T:");
  fs::create_directory_symlink(tmp / "leer", laufwerke / "U:");
  EXPECT_EQ(sys::laufwerksmaske(), (1u << ('Q' - 'A')) | (1u << ('T' - 'A')));
}

TEST_F(SystemLinux, AFailedReadOfTheLettersFolderEndsTheWalkWithTheLettersFoundSoFar) {
  if (::geteuid() != 0 || !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs root and /dev/fuse";
  // T: leads to a mount; the listing's read after it fails. The letter before the failure counts, the
  // walk ends there, and nothing is thrown (the caller holds the shared record's lock).
  Einhaengung anderswo(tmp / "anderswo");
  ASSERT_TRUE(anderswo.ok());
  // anderswo was built first, so it is destroyed last. The FUSE folder, whose link points into it,
  // is therefore unmounted first.
  FehlerhafterOrdner laufwerke(daten / "de.nbm.drive" / "laufwerke", tmp / "anderswo");
  ASSERT_TRUE(laufwerke.ok());
  // Run twice: every call's walk hits the EIO again, and each must still return only T without
  // throwing.
  for (int mal = 0; mal < 2; ++mal) {
    std::uint32_t maske = 0;
    EXPECT_NO_THROW(maske = sys::laufwerksmaske());
    EXPECT_EQ(maske, 1u << ('T' - 'A'));
  }
  EXPECT_TRUE(sys::buchstabe_belegt('T'));
}

TEST_F(SystemLinux, TheAutostartFileStartsTheProgramWithMinimizedWhateverThePath) {
  const auto datei = konfig / "autostart" / "nimbo-drive.desktop";
  EXPECT_FALSE(sys::autostart_aktiv());
  ASSERT_TRUE(sys::autostart_eintragen(false));  // nothing there: still success

  // GLib's launcher (what desktop sessions use) must start exactly this program with --minimized.
  const fs::path protokoll = tmp / "argumente";
  // (A % in the path is written as %%, but GLib's loader checks the program before expanding it.)
  const std::string namen[] = {"Nimbo Drive", "a \"q\" $HOME `id` \\ back\\slash", "tab\tund'apo"};
  for (const auto& name : namen) {
    const auto programm = tmp / name / "nimbo-drive";
    // The script writes $0 and its arguments, one per line, to protokoll, so the exact program
    // path and arguments can be compared.
    ausfuehrbar(programm, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + protokoll.string() + "'\n");
    fs::remove(protokoll);
    ASSERT_TRUE(sys::autostart_eintragen_fuer(true, programm));
    EXPECT_TRUE(sys::autostart_aktiv());
    testhilfe::Hintergrund gio({"gio", "launch", datei.string()});
    // First waits for a non-empty record, then for the exact text, because the file may be seen
    // while still being written. On failure the desktop file is printed.
    ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(protokoll) && fs::file_size(protokoll) > 0; }))
        << testhilfe::datei_lesen(datei);
    ASSERT_TRUE(testhilfe::warte_bis([&] {
      return testhilfe::datei_lesen(protokoll) == programm.string() + "\n--minimized\n";
    })) << testhilfe::datei_lesen(protokoll);
  }

  // Written twice, then off twice.
  ASSERT_TRUE(sys::autostart_eintragen(true));
  // Writing the entry a second time must succeed too. Without a given program, Exec names this
  // test binary, read from /proc/self/exe, in quotes.
  ASSERT_TRUE(sys::autostart_eintragen(true));
  EXPECT_THAT(testhilfe::datei_lesen(datei),
              HasSubstr("Exec=\"" + fs::read_symlink("/proc/self/exe").string()));
  ASSERT_TRUE(sys::autostart_eintragen(false));
  EXPECT_FALSE(fs::exists(datei));
  EXPECT_FALSE(sys::autostart_aktiv());
  // Removing an entry that is already gone is still success.
  EXPECT_TRUE(sys::autostart_eintragen(false));
}

TEST_F(SystemLinux, AnAutostartFolderThatCannotBeMadeGivesTheSystemText) {
  // A file where the autostart folder belongs makes the folder's creation fail.
  testhilfe::datei_schreiben(konfig / "autostart", "eine Datei, kein Ordner");
  auto ergebnis = sys::autostart_eintragen(true);
  ASSERT_FALSE(ergebnis);
  // The error text must end in the system's error number in the form "(os error N)".
  EXPECT_THAT(ergebnis.error(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
}

TEST_F(SystemLinux, TheOlderSetupIsTakenOverAndAFailedMoveKeepsTheOldFolder) {
  const testhilfe::AlteEinrichtung e{daten / "NimboDrive", konfig / "autostart" / "Nimbo Drive.desktop",
                                     daten / "de.nbm.drive" / "cache", "rclone"};
  // The closing log line that every takeover ends with, whether or not anything was found.
  const auto& ende = testhilfe::alt_entfernt;
  EXPECT_EQ(sys::alter_ordner(), e.alt);
  EXPECT_EQ(sys::autostart_verknuepfung(), e.verknuepfung);
  EXPECT_FALSE(sys::alte_einrichtung_vorhanden());

  {  // Nothing there: only the closing line.
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(e.neu);
    EXPECT_THAT(log.zeilen(), ElementsAre(ende));
  }
  {  // Only the shortcut.
    testhilfe::datei_schreiben(e.verknuepfung, "[Desktop Entry]\n");
    EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(e.neu);
    EXPECT_FALSE(fs::exists(e.verknuepfung));
    EXPECT_THAT(log.zeilen(), ElementsAre(ende));
    EXPECT_FALSE(sys::alte_einrichtung_vorhanden());
  }
  {  // Old folder without cache.
    testhilfe::datei_schreiben(e.alt / "rclone", "alt");
    EXPECT_TRUE(sys::alte_einrichtung_vorhanden());
    testhilfe::LogMitschnitt log;
    sys::alte_einrichtung_uebernehmen(e.neu);
    EXPECT_FALSE(fs::exists(e.alt));
    EXPECT_THAT(log.zeilen(), ElementsAre(ende));
  }
  // The cache moves, a new one is left alone, a failed move (a parent that is a file) keeps the folder.
  e.gemeinsame_faelle(tmp.pfad(), ENOTDIR);
}

// On Linux the FUSE check stands in for the driver check. An empty PATH and a PATH holding only a
// non-executable fusermount3 both give false. With an empty PATH entry ("::") before a folder
// holding an executable fusermount3, the result equals whether /dev/fuse exists.
TEST_F(SystemLinux, FuseCountsWhenTheDeviceExistsAndFusermount3IsOnThePath) {
  const auto leer = tmp / "leer";
  const auto mit = tmp / "mit";
  fs::create_directories(leer);
  ausfuehrbar(mit / "fusermount3", "#!/bin/sh\n");
  testhilfe::datei_schreiben(tmp / "nicht-ausfuehrbar" / "fusermount3", "");
  const bool geraet = fs::exists("/dev/fuse");

  umgebung.setzen("PATH", leer.string());
  EXPECT_FALSE(sys::winfsp_vorhanden());
  umgebung.setzen("PATH", (tmp / "nicht-ausfuehrbar").string());
  EXPECT_FALSE(sys::winfsp_vorhanden());
  umgebung.setzen("PATH", leer.string() + "::" + mit.string());
  EXPECT_EQ(sys::winfsp_vorhanden(), geraet);
}

TEST_F(SystemLinux, InstallingPointsToTheSystemPackagesAtOnce) {
  // No download: the address names a port where nothing listens, and the answer is the same.
  const std::string fuse =
      "Der Dateisystem-Treiber FUSE muss über die Pakete des Systems installiert werden (Paket fuse3).";
  // A free port means no server answers. The fixed text proves no download is attempted, because a
  // failed download would give a different error.
  const auto nirgends = "http://127.0.0.1:" + std::to_string(testhilfe::freier_port()) + "/paket.msi";
  auto ergebnis = sys::winfsp_installieren_von(nirgends, testhilfe::sha256_text("ein Paket"));
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error(), fuse);
}

// The right digest returns the bytes unchanged, a wrong one gives the damaged-file text, and a
// path the server lacks gives a load error.
TEST_F(SystemLinux, TheDownloadIsCheckedByItsDigest) {
  const std::string paket = "ein Paket";
  testhilfe::Paketserver server(paket);
  EXPECT_EQ(sys::winfsp_laden(server.url(), testhilfe::sha256_text(paket)), paket);
  auto kaputt = sys::winfsp_laden(server.url(), testhilfe::sha256_text("anders"));
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error(), "Die geladene Treiberdatei ist beschädigt (Prüfsumme stimmt nicht).");
  auto fehlt = sys::winfsp_laden(server.url("/nichts"), testhilfe::sha256_text(paket));
  ASSERT_FALSE(fehlt);
  EXPECT_THAT(fehlt.error(), ::testing::StartsWith("Treiber konnte nicht geladen werden: "));
}

TEST_F(SystemLinux, OpeningHandsTheTextToXdgOpenAsExactlyOneArgument) {
  // Stand-in xdg-open: records its arguments, NUL-separated.
  const auto bin = tmp / "bin";
  const auto protokoll = tmp / "xdg-open.args";
  ausfuehrbar(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + protokoll.string() + ".neu'\nmv '" +
                                    protokoll.string() + ".neu' '" + protokoll.string() + "'\n");
  umgebung.setzen("PATH", bin.string() + ":/usr/bin:/bin");
  // Shell metacharacters, quotes, non-ASCII text and the empty string must each arrive as exactly
  // one argument. None of them may be run by a shell.
  const std::string ziele[] = {"/home/anna/Nimbo Drive/Lizenzen.html",
                               "https://example.invalid/?a=1&b=$(id)",
                               "'; touch /tmp/nimbo-boese; '",
                               "`id` \"x\" \\",
                               "Ä ö ü 漢字",
                               ""};
  for (const auto& ziel : ziele) {
    fs::remove(protokoll);
    sys::explorer_oeffnen(ziel);
    ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(protokoll); })) << ziel;
    // Exactly one argument gives exactly one NUL; the empty target is recorded as a lone NUL.
    EXPECT_EQ(testhilfe::datei_lesen(protokoll), ziel + std::string(1, '\0')) << ziel;
  }
  // The third target would create this file only if a shell had interpreted it.
  EXPECT_FALSE(fs::exists("/tmp/nimbo-boese"));
  // No opener at all: nothing happens, nothing is thrown.
  umgebung.setzen("PATH", (tmp / "leer").string());
  // With no xdg-open on PATH, opening and notifying must return quietly.
  sys::explorer_oeffnen("/x");
  sys::explorer_benachrichtigen('Q', true);
}

TEST_F(SystemLinux, LeftoverRcloneFromTheKnownFoldersIsEndedAndOthersSurvive) {
  // Stand-in rclone: our own small program copied under the name rclone.
  const auto stellvertreter = testhilfe::bauordner("testdaten/system/stellvertreter");
  const auto beim_programm = tmp / "programm" / "rclone";
  const auto im_alten_ordner = daten / "NimboDrive" / "rclone";
  const auto anderswo = tmp / "nutzer" / "rclone";
  for (const auto& ziel : {beim_programm, im_alten_ordner, anderswo}) {
    fs::create_directories(ziel.parent_path());
    fs::copy_file(stellvertreter, ziel);
  }

  {  // No match: no line, no pause, 0.
    testhilfe::Hintergrund fremd({anderswo.string()});
    // Waits until /proc/pid/exe names the copy, so the process has really started as rclone before
    // the scan.
    ASSERT_TRUE(testhilfe::warte_bis([&] {
      std::error_code f;
      return fs::read_symlink("/proc/" + std::to_string(fremd.pid()) + "/exe", f) == anderswo;
    }));
    testhilfe::LogMitschnitt log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys::fremde_rclone_beenden(beim_programm), 0u);
    // With nothing ended, the call must not wait for the pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, sys::pause_nach_beenden);
    EXPECT_TRUE(log.zeilen().empty());
    EXPECT_TRUE(fremd.laeuft());
  }
  {  // Two leftovers: two warn lines, one pause, 2; the user's own rclone runs on.
    testhilfe::Hintergrund eins({beim_programm.string(), "mount", "nimbodrive:", "Q:"});
    testhilfe::Hintergrund zwei({im_alten_ordner.string()});
    testhilfe::Hintergrund fremd({anderswo.string()});
    for (auto* p : {&eins, &zwei, &fremd}) {
      const auto exe = "/proc/" + std::to_string(p->pid()) + "/exe";
      ASSERT_TRUE(testhilfe::warte_bis([&] {
        std::error_code f;
        auto bild = fs::read_symlink(exe, f);
        return !f && bild.filename() == "rclone";
      }));
    }
    testhilfe::LogMitschnitt log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys::fremde_rclone_beenden(beim_programm), 2u);
    const auto dauer = std::chrono::steady_clock::now() - start;
    // Between one and two pauses: the two ended processes share one pause instead of getting one
    // each.
    EXPECT_GE(dauer, sys::pause_nach_beenden);
    EXPECT_LT(dauer, 2 * sys::pause_nach_beenden);
    EXPECT_THAT(log.zeilen(),
                ::testing::UnorderedElementsAre(
                    "warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung beendet: pid " +
                        std::to_string(eins.pid()) + " (" + beim_programm.string() + ")",
                    "warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung beendet: pid " +
                        std::to_string(zwei.pid()) + " (" + im_alten_ordner.string() + ")"));
    // Ending may take a moment after the call returns, so the test waits until both are gone.
    EXPECT_TRUE(testhilfe::warte_bis([&] { return !eins.laeuft() && !zwei.laeuft(); }));
    EXPECT_TRUE(fremd.laeuft());
  }
}

TEST_F(SystemLinux, LeftoversGetTermFirstAndOneThatHangsOnItIsKilledAfterTheBound) {
  const auto beim_programm = tmp / "programm" / "rclone";
  fs::create_directories(beim_programm.parent_path());
  fs::copy_file(testhilfe::bauordner("testdaten/system/stellvertreter"), beim_programm);
  const auto endet_signale = tmp / "endet.signale", haengt_signale = tmp / "haengt.signale";
  testhilfe::Hintergrund endet({beim_programm.string()},
                               {{"NIMBO_STELLVERTRETER_PROTOKOLL", endet_signale.string()}});
  testhilfe::Hintergrund haengt({beim_programm.string()},
                                {{"NIMBO_STELLVERTRETER_PROTOKOLL", haengt_signale.string()},
                                 {"NIMBO_STELLVERTRETER_TERM", "ignorieren"}});
  // The stand-in makes its record once its handler stands.
  ASSERT_TRUE(testhilfe::warte_bis([&] { return fs::exists(endet_signale) && fs::exists(haengt_signale); }));

  testhilfe::LogMitschnitt log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sys::fremde_rclone_beenden(beim_programm), 2u);
  const auto dauer = std::chrono::steady_clock::now() - start;
  // The wait for the hanging one plus the closing pause sets the lower bound.
  EXPECT_GE(dauer, sys::frist_nach_sigterm + sys::pause_nach_beenden);
  const auto pid_endet = endet.pid(), pid_haengt = haengt.pid();
  // 143: it ended on TERM by itself (128 + 15 had TERM's default ended it); 137: SIGKILL.
  EXPECT_EQ(endet.ende_abwarten(std::chrono::seconds(10)), 143);
  EXPECT_EQ(haengt.ende_abwarten(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_EQ(testhilfe::datei_lesen(endet_signale), "TERM\n");
  EXPECT_EQ(testhilfe::datei_lesen(haengt_signale), "TERM\n");
  EXPECT_THAT(log.zeilen(),
              ::testing::UnorderedElementsAre(
                  "warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung beendet: pid " +
                      std::to_string(pid_endet) + " (" + beim_programm.string() + ")",
                  "warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung hart beendet: pid " +
                      std::to_string(pid_haengt) + " (" + beim_programm.string() + ")"));
}

TEST_F(SystemLinux, ALinkAmongOurPlacesNeverMakesTheSystemsRcloneCountAsOurs) {
  // The system's rclone: a real copy of the stand-in; beside the program only a link to it, as a
  // distribution's package may make it.
  const auto stellvertreter = testhilfe::bauordner("testdaten/system/stellvertreter");
  const auto system_rclone = tmp / "usr bin" / "rclone";
  const auto beim_programm = tmp / "programm" / "rclone";
  const auto im_alten_ordner = daten / "NimboDrive" / "rclone";
  for (const auto& ziel : {system_rclone, im_alten_ordner}) {
    fs::create_directories(ziel.parent_path());
    fs::copy_file(stellvertreter, ziel);
  }
  fs::create_directories(beim_programm.parent_path());
  fs::create_symlink(system_rclone, beim_programm);
  // Waits until the process's /proc/pid/exe names the given image. A process started through the
  // link shows the link's target, the system copy.
  const auto laeuft_als = [](testhilfe::Hintergrund& p, const fs::path& bild) {
    return testhilfe::warte_bis([&] {
      std::error_code f;
      return fs::read_symlink("/proc/" + std::to_string(p.pid()) + "/exe", f) == bild;
    });
  };

  {  // The user's rclone and one started through the link run on; a real copy in our old folder ends.
    testhilfe::Hintergrund nutzer({system_rclone.string(), "mount", "eigenes:", "/mnt/x"});
    testhilfe::Hintergrund durch_link({beim_programm.string()});
    testhilfe::Hintergrund alt({im_alten_ordner.string()});
    ASSERT_TRUE(laeuft_als(nutzer, system_rclone));
    ASSERT_TRUE(laeuft_als(durch_link, system_rclone));
    ASSERT_TRUE(laeuft_als(alt, im_alten_ordner));
    testhilfe::LogMitschnitt log;
    // Only the real copy in the old folder counts. The user's rclone and the one started through
    // the link both run the system's image and are left alone.
    EXPECT_EQ(sys::fremde_rclone_beenden(beim_programm), 1u);
    EXPECT_THAT(
        log.zeilen(),
        ::testing::ElementsAre("warning nimbo_drive_lib::system: [laufwerk] fremde Einbindung beendet: pid " +
                               std::to_string(alt.pid()) + " (" + im_alten_ordner.string() + ")"));
    EXPECT_TRUE(testhilfe::warte_bis([&] { return !alt.laeuft(); }));
    EXPECT_TRUE(nutzer.laeuft());
    EXPECT_TRUE(durch_link.laeuft());
  }
  {  // The old folder itself a link to the system's folder: still nothing of the user's ends.
    fs::remove_all(daten / "NimboDrive");
    // With the old folder itself a link to the system's folder, the system's rclone must still not
    // count as a leftover: the result is 0.
    fs::create_directory_symlink(system_rclone.parent_path(), daten / "NimboDrive");
    testhilfe::Hintergrund nutzer({system_rclone.string()});
    ASSERT_TRUE(laeuft_als(nutzer, system_rclone));
    EXPECT_EQ(sys::fremde_rclone_beenden(beim_programm), 0u);
    EXPECT_TRUE(nutzer.laeuft());
  }
}
