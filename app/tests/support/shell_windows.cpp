/*
 * Builds the Windows backend for tests with a page host that only records scripts. Each script is
 * kept with the id of the thread that ran it, behind a mutex, so tests can copy the list while the
 * shell keeps running.
 */
#include "support/shell_windows.h"

#include <gtest/gtest.h>

namespace testhilfe {

std::string neue_kennung() {
  static int zaehler = 0;
  // The process id together with the per-process counter keeps ids apart across parallel test
  // processes as well.
  return "de.nbm.drive.test." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++zaehler);
}

void MitschreibendeWebansicht::skript_ausfuehren(const std::string& skript) {
  std::lock_guard sperre(mutex_);
  skripte_.emplace_back(skript, GetCurrentThreadId());
}

std::vector<std::pair<std::string, DWORD>> MitschreibendeWebansicht::kopie() {
  std::lock_guard sperre(mutex_);
  return skripte_;
}

std::unique_ptr<shell::win::WinApp> app_bauen(shell::Kontext k, shell::Registrierung reg,
                                              MitschreibendeWebansicht** ansicht) {
  auto a = std::make_unique<MitschreibendeWebansicht>();
  if (ansicht != nullptr) *ansicht = a.get();
  auto app = shell::win::WinApp::bauen(std::move(k), std::move(reg), std::move(a));
  EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
  // The failure has already been recorded above; the caller gets nullptr.
  return app ? std::move(*app) : nullptr;
}

HWND hwnd_von(shell::Fenster* f) { return static_cast<shell::win::WinFenster*>(f)->hwnd(); }

}  // namespace testhilfe
