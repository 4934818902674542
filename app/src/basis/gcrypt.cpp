#include "basis/gcrypt.h"

#include <gcrypt.h>

#include <atomic>
#include <mutex>

namespace basis {

namespace {
std::atomic<bool> bereit{false};
}  // namespace

tl::expected<void, std::string> gcrypt_starten() {
  static std::once_flag einmal;
  static bool ok = false;
  std::call_once(einmal, [] {
    if (!gcry_check_version(nullptr)) return;
    // Nothing here holds long-lived secrets in libgcrypt's memory; its secure pool needs privileges.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ok = true;
    bereit = true;
  });
  if (!ok) return tl::unexpected(std::string("Die Kryptobibliothek libgcrypt lässt sich nicht starten."));
  return {};
}

bool gcrypt_bereit() { return bereit.load(); }

}  // namespace basis
