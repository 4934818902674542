#pragma once
// Linux tests: the program's tray icon as a tray host sees it on the session bus. The Ayatana indicator
// exports its menu as com.canonical.dbusmenu; a host reads the entries' labels from it and sends it the
// clicks, and so does this helper.
//
//   testhilfe::TrayMenue tray("nimbodrive");
//   ASSERT_TRUE(testhilfe::warte_bis([&] { return tray.finden(); }));
//   tray.label_von(0);           // the first entry: the status text
//   tray.klicken("Beenden");

#include <sys/types.h>

#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace testhilfe {

class TrayMenue {
 public:
  explicit TrayMenue(std::string id);
  // Looks for the bus connection that exports the indicator's menu; true once there is one.
  bool finden();
  // The process behind that connection.
  pid_t pid() const { return pid_; }

  struct Eintrag {
    int id = 0;
    std::string label;
    bool sichtbar = true;
    bool an = true;
  };
  // The menu's top-level entries in their order.
  tl::expected<std::vector<Eintrag>, std::string> eintraege();
  // The label of the n-th visible entry with a label; "" when there is none.
  std::string label_von(std::size_t n);
  // The indicator's title (hosts show it as the tooltip).
  tl::expected<std::string, std::string> titel();
  // A click on the visible entry with this label.
  tl::expected<void, std::string> klicken(const std::string& label);

 private:
  std::string pfad_;
  std::string name_;
  pid_t pid_ = 0;
};

}  // namespace testhilfe
