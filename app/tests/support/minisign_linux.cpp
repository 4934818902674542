/*
 * Uses the minisign program for tests, started through fork and execvp. The constructor makes a
 * password-less key pair in the object's temporary folder. signieren writes the data to a file
 * there, signs it with the given trusted comment and returns the signature file. Every call reuses
 * the same paket and paket.minisig paths.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "support/minisign.h"

namespace testhilfe {

int ausfuehren(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork fehlgeschlagen");
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH. If it fails, the child leaves with 127 through _exit, which skips the
    // parent's atexit handlers and stream flushing.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MinisignSchluessel::MinisignSchluessel() {
  // -W makes a key without a password, so signing later needs no input.
  if (ausfuehren({"minisign", "-G", "-W", "-p", (ordner_ / "schluessel.pub").string(), "-s",
                  (ordner_ / "schluessel.key").string()}) != 0)
    throw std::runtime_error("minisign -G fehlgeschlagen");
}

std::string MinisignSchluessel::oeffentlich() const { return datei_lesen(ordner_ / "schluessel.pub"); }

std::string MinisignSchluessel::oeffentlich_base64() const {
  const auto t = oeffentlich();
  return base64(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

std::string MinisignSchluessel::signieren(const std::string& daten, const std::string& kommentar,
                                          bool alt) const {
  const auto datei = ordner_ / "paket";
  const auto signatur = ordner_ / "paket.minisig";
  datei_schreiben(datei, daten);
  std::vector<std::string> argv = {"minisign", "-S",           "-s", (ordner_ / "schluessel.key").string(),
                                   "-m",       datei.string(), "-x", signatur.string(),
                                   "-t",       kommentar};
  // alt adds -l; otherwise minisign's default form is used.
  if (alt) argv.push_back("-l");
  if (ausfuehren(argv) != 0) throw std::runtime_error("minisign -S fehlgeschlagen");
  return datei_lesen(signatur);
}

std::string MinisignSchluessel::signieren_base64(const std::string& daten, const std::string& kommentar,
                                                 bool alt) const {
  const auto t = signieren(daten, kommentar, alt);
  return base64(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

}  // namespace testhilfe
