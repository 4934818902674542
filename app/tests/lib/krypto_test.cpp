// libgcrypt's three users side by side after the one start-up of the tests' main, as the running
// program has them: the driver's digest check, the companion's obscured token and the page's nonce.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "basis/gcrypt.h"
#include "laufwerk/laufwerk.h"
#include "shell/csp.h"
#include "system/paketserver.h"
#include "system/system.h"

namespace {

TEST(Krypto, TheThreeUsersWorkSideBySideAfterTheOneStart) {
  ASSERT_TRUE(basis::gcrypt_bereit());
  const std::string paket(100000, 'p');
  testhilfe::Paketserver server(paket);
  const auto pruefsumme = testhilfe::sha256_text(paket);
  constexpr int runden = 20;
  int geladen = 0, verschleiert = 0, nonces = 0;
  std::vector<std::thread> faeden;
  faeden.emplace_back([&] {
    for (int i = 0; i < runden; ++i) {
      auto r = nimbo::system::winfsp_laden(server.url(), pruefsumme);
      geladen += r && *r == paket;
    }
  });
  faeden.emplace_back([&] {
    for (int i = 0; i < runden; ++i)
      verschleiert += laufwerk::verschleiern("token") == laufwerk::verschleiern("token");
  });
  faeden.emplace_back([&] {
    for (int i = 0; i < runden; ++i) {
      auto n = shell::nonce_erzeugen();
      nonces += n && n->size() == 24;
    }
  });
  for (auto& f : faeden) f.join();
  EXPECT_EQ(geladen, runden);
  EXPECT_EQ(verschleiert, runden);
  EXPECT_EQ(nonces, runden);
  // A wrong digest is still found out.
  EXPECT_FALSE(nimbo::system::winfsp_laden(server.url(), std::string(64, '0')));
}

}  // namespace
