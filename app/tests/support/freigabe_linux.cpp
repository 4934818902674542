#include "support/freigabe_linux.h"

#include <grp.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "support/https.h"

namespace testhilfe {

namespace fs = std::filesystem;

namespace {

// Each LoadModule line joins this folder with "mod_<name>.so", e.g.
// "/usr/lib/apache2/modules/mod_dav.so".
constexpr const char* module_ordner = "/usr/lib/apache2/modules";
// Apache refuses to serve as root: run as root (as the mount tests are), its workers take this user.
constexpr const char* apache_nutzer = "www-data";

// Apache's "{SHA}" form: Base64 of the password's SHA-1.
std::string htpasswd_zeile(const std::string& benutzer, const std::string& passwort) {
  // SHA-1 gives 20 bytes, so the Base64 part always has 28 characters ending in one '=' (20 = 6·3
  // + 2).
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(passwort.data()), passwort.size(), digest);
  return benutzer + ":{SHA}" + base64(digest, sizeof digest) + "\n";
}

// The worker user owns what it writes; every folder above stays passable for it.
void dem_nutzer_geben(const fs::path& pfad, uid_t uid, gid_t gid) {
  // lchown changes a symlink itself rather than its target, so links inside the served folder
  // never hand over anything outside it; any failure throws with the path.
  if (lchown(pfad.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + pfad.string());
  // Only a real folder is walked; the recursive iterator does not enter symlinked folders by
  // default.
  if (fs::is_directory(pfad) && !fs::is_symlink(pfad))
    for (const auto& e : fs::recursive_directory_iterator(pfad))
      if (lchown(e.path().c_str(), uid, gid) != 0) throw std::runtime_error("chown " + e.path().string());
}

// Walks from the path upward, stopping before the root (or at an empty parent for a relative
// path), and adds "execute for others" only where it is missing, so the worker user can pass
// through folders it neither owns nor shares a group with.
void durchgang_erlauben(const fs::path& pfad) {
  for (fs::path p = pfad; !p.empty() && p != p.root_path(); p = p.parent_path())
    if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
}

// Writes httpd.conf into the work folder and returns the argv that runs apache2 with that file and
// FOREGROUND defined, so the server stays the process that Hintergrund watches.
std::vector<std::string> apache_starten(const FreigabeEinstellung& e, const fs::path& arbeit) {
  const auto& ca = test_ca();
  const fs::path lauf = arbeit / "lauf";
  // lauf holds Apache's runtime files and the DAV lock database; it must exist before it is handed
  // to the worker user below.
  fs::create_directories(lauf);
  std::string module;
  for (const char* m : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user",
                        "dav", "dav_fs", "ssl", "http2"}) {
    // mod_http2 is loaded only when asked for, matching the Protocols line that is written only in
    // that case.
    if (std::string(m) == "http2" && !e.http2) continue;
    module += "LoadModule " + std::string(m) + "_module " + module_ordner + "/mod_" + m + ".so\n";
  }
  // Without a user, every request is allowed; with one, the Directory block demands Basic
  // authentication against the htpasswd file written here.
  std::string zugang = "  Require all granted\n";
  if (!e.benutzer.empty()) {
    datei_schreiben(arbeit / "htpasswd", htpasswd_zeile(e.benutzer, e.passwort));
    // Readable by others, so the worker user can read the file that root wrote.
    fs::permissions(arbeit / "htpasswd", fs::perms(0644));
    zugang = "  AuthType Basic\n  AuthName Freigabe\n  AuthUserFile " + (arbeit / "htpasswd").string() +
             "\n  Require valid-user\n";
  }
  std::string nutzer;
  // Only as root do ownership and the User/Group lines come in; otherwise Apache keeps the current
  // user, which already owns the folders.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam(apache_nutzer);
    if (!pw) throw std::runtime_error(std::string("kein Nutzer ") + apache_nutzer);
    dem_nutzer_geben(e.ordner, pw->pw_uid, pw->pw_gid);
    dem_nutzer_geben(lauf, pw->pw_uid, pw->pw_gid);
    durchgang_erlauben(e.ordner);
    durchgang_erlauben(lauf);
    // Group is the name of the worker user's primary group.
    nutzer = "User " + std::string(apache_nutzer) + "\nGroup " + getgrgid(pw->pw_gid)->gr_name + "\n";
  }
  // ServerRoot and both logs are in the work folder, where log() reads them; the "%r %>s" format
  // writes each request line with its final status. The lock database sits in lauf, which the
  // worker user owns when running as root.
  const std::string konfig =
      "ServerRoot " + arbeit.string() + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(e.port) +
      "\nPidFile " + (arbeit / "httpd.pid").string() + "\nDefaultRuntimeDir " + lauf.string() +
      "\nErrorLog " + (arbeit / "fehler.log").string() + "\nLogLevel warn\n" +
      "LogFormat \"%r %>s\" zeile\nCustomLog " + (arbeit / "zugriffe.log").string() + " zeile\n" + nutzer +
      module + (e.http2 ? "Protocols h2 http/1.1\n" : "") + "SSLEngine on\nSSLCertificateFile " +
      ca.zertifikat.string() + "\nSSLCertificateKeyFile " + ca.schluessel.string() + "\nDavLockDB " +
      (lauf / "dav-sperren").string() + "\nDocumentRoot " + e.ordner.string() + "\n<Directory " +
      e.ordner.string() + ">\n  Dav On\n" + zugang + "</Directory>\n";
  datei_schreiben(arbeit / "httpd.conf", konfig);
  return {"apache2", "-f", (arbeit / "httpd.conf").string(), "-DFOREGROUND"};
}

}  // namespace

// A zero port is replaced by a free one and stored, so port() and url() report the number actually
// used.
Freigabe::Freigabe(FreigabeEinstellung einstellung) : einstellung_(std::move(einstellung)) {
  auto& e = einstellung_;
  if (e.port == 0) e.port = freier_port();
  const auto& ca = test_ca();
  std::vector<std::string> argv;
  std::map<std::string, std::string> umgebung;
  if (e.server == Freigabeserver::apache) {
    argv = apache_starten(e, arbeit_.pfad());
  } else {
    // rclone is always started with --user/--pass, so a setting without a user is refused here.
    if (e.benutzer.empty())
      throw std::runtime_error("rclone serve webdav ohne Zugang wird hier nicht gebraucht");
    argv = {"rclone", "serve", "webdav", e.ordner.string(), "--addr", "127.0.0.1:" + std::to_string(e.port),
            "--user", e.benutzer, "--pass", e.passwort, "--cert", ca.zertifikat.string(), "--key",
            ca.schluessel.string(),
            // every listing fresh, so entries made by a test show at once
            "--dir-cache-time", "0s"};
    // Never slowed by a limit that the test sets for the mount.
    umgebung = {{"RCLONE_CONFIG", (arbeit_ / "rclone.conf").string()},
                {"HOME", arbeit_.pfad().string()},
                {"RCLONE_BWLIMIT", "off"}};
  }
  // The server's stdout and stderr go to ausgabe.log in the work folder, which log() includes.
  prozess_ = std::make_unique<Hintergrund>(argv, umgebung, (arbeit_ / "ausgabe.log").string());
  // The condition also ends on a stopped process, so a server that fails at once does not use the
  // whole 60 s. The second laeuft() check tells the two apart: e.g. a process that dies after 1 s
  // makes warte_bis return true, but laeuft() is false, so this throws with the log.
  if (!warte_bis([&] { return port_offen(e.port) || !prozess_->laeuft(); }, std::chrono::seconds(60)) ||
      !prozess_->laeuft())
    throw std::runtime_error(std::string(name()) + " startet nicht: " + log());
}

// Ending the process explicitly makes sure the server no longer writes into the work folder when
// arbeit_ removes it.
Freigabe::~Freigabe() { prozess_.reset(); }

std::string Freigabe::url(const std::string& pfad) const {
  return "https://127.0.0.1:" + std::to_string(einstellung_.port) + pfad;
}

const char* Freigabe::name() const {
  return einstellung_.server == Freigabeserver::apache ? "Apache mod_dav" : "rclone serve webdav";
}

// Concatenates whichever of the three files exist, each headed by "--- <name>"; only Apache's
// config names fehler.log and zugriffe.log.
std::string Freigabe::log() const {
  std::string text;
  for (const char* datei : {"ausgabe.log", "fehler.log", "zugriffe.log"})
    if (fs::exists(arbeit_ / datei))
      text += "--- " + std::string(datei) + "\n" + datei_lesen(arbeit_ / datei);
  return text;
}

}  // namespace testhilfe
