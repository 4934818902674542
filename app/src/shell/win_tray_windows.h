#pragma once
// Tray icon of the Windows shell: Shell_NotifyIconW with a popup menu. Changes may come from any
// thread; they are carried out on the main thread, where the icon and its menu live.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/win_app_windows.h"

namespace shell::win {

// Icon from 8-bit RGBA pixels, row by row from the top; the picture's alpha is kept.
tl::expected<Icon, std::string> icon_aus_rgba(const TrayBild& bild);
// The notification area shows at most 127 UTF-16 units; a cut never splits a surrogate pair.
std::wstring tooltip_kuerzen(std::wstring text);
// The tray event of a notification message; none for messages that are no mouse event.
std::optional<TrayEreignis> tray_ereignis(UINT nachricht);
// Menus read "&" as the mark of an access key; labels show it as it stands.
std::wstring menu_text(const std::string& text);

class WinTray : public Tray, public std::enable_shared_from_this<WinTray> {
 public:
  static constexpr std::size_t max_eintraege = 255;

  WinTray(WinApp& app, UINT uid, TrayVorlage vorlage);
  ~WinTray() override;
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  // Main thread: builds icon and menu and adds the icon to the notification area.
  tl::expected<void, std::string> anlegen();
  void entfernen();
  // The notification area was restarted (explorer): add the icon again.
  void neu_anmelden();

  void bild_setzen(TrayBild bild) override;
  void tooltip_setzen(std::string text) override;
  std::shared_ptr<MenuEintrag> eintrag(const std::string& id) override;

  // Main thread: a notification of the icon and a chosen menu command.
  void rueckruf(UINT nachricht);
  void befehl(UINT nummer);

  UINT uid() const { return uid_; }
  bool version4() const { return version4_; }
  HMENU menu() const { return menu_.get(); }
  UINT befehlsnummer(std::size_t index) const { return (uid_ << 8) | static_cast<UINT>(index + 1); }

  // Main thread: what the entries' setters carry out.
  void eintrag_text(std::size_t index, const std::string& text);
  void eintrag_aktiv(std::size_t index, bool aktiv);

 private:
  NOTIFYICONDATAW daten(UINT flags) const;
  void menu_zeigen();

  WinApp& app_;
  UINT uid_;
  TrayVorlage vorlage_;
  Icon icon_;
  Menu menu_;
  std::wstring tooltip_;
  bool angezeigt_ = false;
  bool version4_ = false;
  std::vector<std::shared_ptr<MenuEintrag>> eintraege_;
};

}  // namespace shell::win
