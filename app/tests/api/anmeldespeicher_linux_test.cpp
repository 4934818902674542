// The login store against the Secret Service of a real gnome-keyring daemon (scripts/testumgebung
// starts it with a throwaway keyring). The raw access goes through secret-tool.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "anmeldespeicher_faelle.h"

namespace {

std::string quote(const std::string& s) {
  std::string aus = "'";
  for (char c : s) aus += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return aus + "'";
}

std::string attribute(const std::string& dienst) { return "service " + quote(dienst) + " user geraet"; }

// These tests write and delete the login entry: only ever against the throwaway keyring.
struct NurInDerTestumgebung : testing::Environment {
  void SetUp() override {
    const char* da = std::getenv("NIMBO_TESTUMGEBUNG");
    if (!da || std::string(da) != "1") {
      std::fprintf(stderr, "Nur in scripts/testumgebung: dort läuft ein eigener Schlüsselbund.\n");
      std::exit(1);
    }
  }
};
const auto* umgebung = testing::AddGlobalTestEnvironment(new NurInDerTestumgebung);

}  // namespace

namespace roh {

std::optional<std::string> lesen(const std::string& dienst) {
  FILE* p = popen(("secret-tool lookup " + attribute(dienst) + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string text;
  char block[4096];
  std::size_t n;
  while ((n = fread(block, 1, sizeof block, p)) > 0) text.append(block, n);
  if (pclose(p) != 0) return std::nullopt;
  return text;
}

void schreiben(const std::string& dienst, const std::string& text) {
  FILE* p = popen(("secret-tool store --label=roh " + attribute(dienst)).c_str(), "w");
  ASSERT_NE(p, nullptr);
  fwrite(text.data(), 1, text.size(), p);
  ASSERT_EQ(pclose(p), 0);
}

void loeschen(const std::string& dienst) {
  (void)std::system(("secret-tool clear " + attribute(dienst) + " 2>/dev/null").c_str());
}

}  // namespace roh

// The child half of the next test: runs in a fresh process of this binary without a session bus.
TEST(AnmeldespeicherOhneBus, Kind) {
  if (!std::getenv("NIMBO_OHNE_BUS")) GTEST_SKIP() << "only as the child of the next test";
  auto ergebnis = api::anmeldung_speichern(max_m);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(ergebnis.error().rfind(
                "Anmeldung konnte nicht gespeichert werden: Couldn't access platform secure storage: ", 0),
            0u)
      << ergebnis.error();
  EXPECT_FALSE(api::anmeldung_laden());
}

TEST_F(Anmeldespeicher, WithoutASecretServiceTheSaveReportsTheStoreUnreachable) {
  const std::string befehl = "NIMBO_OHNE_BUS=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus /proc/" +
                             std::to_string(getpid()) +
                             "/exe --gtest_filter=AnmeldespeicherOhneBus.Kind >/dev/null 2>&1";
  EXPECT_EQ(std::system(befehl.c_str()), 0);
  EXPECT_FALSE(roh::lesen(aktuell));
}
