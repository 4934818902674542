#pragma once
// The Windows shell as its tests under Wine build it: the real backend with the page host replaced by a
// stand-in that records what the shell runs in the page.

// clang-format off
#include <windows.h>
// clang-format on

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/win_app_windows.h"
#include "support/shell_kontext.h"

namespace testhilfe {

// An application id of its own for each call, so that the windows, mutexes and messengers of two
// instances never meet.
std::string neue_kennung();

// Stand-in for the page host: records the scripts the shell runs in the page, with the thread they ran on.
class MitschreibendeWebansicht : public shell::win::Webansicht {
 public:
  void skript_ausfuehren(const std::string& skript) override;
  std::vector<std::pair<std::string, DWORD>> kopie();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, DWORD>> skripte_;
};

// The backend with the recording stand-in (handed out through `ansicht` when asked); empty, with a
// failure of the test, when it cannot be built.
std::unique_ptr<shell::win::WinApp> app_bauen(shell::Kontext k, shell::Registrierung reg = {},
                                              MitschreibendeWebansicht** ansicht = nullptr);

HWND hwnd_von(shell::Fenster* f);

}  // namespace testhilfe
