#pragma once
// The real program driven from outside, as a user's window would be: WebKit's own WebDriver
// (WebKitWebDriver, Debian package webkit2gtk-driver) on a free loopback port starts the program in its
// automation mode (NIMBO_WEBDRIVER_AUTOMATION=1, which only tests set) and runs script in its page and
// takes pictures of it. Needs a display and a session bus: run inside scripts/testumgebung.
//
//   auto wd = testhilfe::WebDriver::starten(programm, {"--minimized"}, {{"HOME", heim}});
//   ASSERT_TRUE(wd) << wd.error();
//   ASSERT_TRUE((*wd)->warte_auf("return document.readyState === 'complete'"));
//   auto titel = (*wd)->skript("return document.title");          // any JSON value
//   auto png = (*wd)->bildschirmfoto();                            // PNG bytes of the window
//   (*wd)->tippen("#login", "m.muster");  (*wd)->klicken("#b-anmelden");   // keys and clicks, as a user
//
// The program ends with the object (the session is deleted, the driver stopped).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "support/prozess.h"

namespace testhilfe {

class WebDriver {
 public:
  // Starts the driver with the extra environment (the program inherits it) and a session that starts
  // `programm` with `argumente`. The driver's and the program's output go to `log` when given.
  static tl::expected<std::unique_ptr<WebDriver>, std::string> starten(
      const std::filesystem::path& programm, std::vector<std::string> argumente = {},
      std::map<std::string, std::string> umgebung = {}, const std::filesystem::path& log = {});
  // A new session on a program that runs already in its automation mode (its own session may have
  // ended, e.g. with its web process): the driver attaches to the program's inspector server at
  // `adresse` (its WEBKIT_INSPECTOR_SERVER, "127.0.0.1:PORT").
  static tl::expected<std::unique_ptr<WebDriver>, std::string> verbinden(
      const std::string& adresse, const std::filesystem::path& log = {});
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Runs the body of a function in the page and returns what it returns ("return …;").
  tl::expected<nlohmann::json, std::string> skript(const std::string& rumpf,
                                                   nlohmann::json argumente = nlohmann::json::array());
  // The same for a body that calls its last argument with the result when done (a callback).
  tl::expected<nlohmann::json, std::string> skript_async(const std::string& rumpf,
                                                         nlohmann::json argumente = nlohmann::json::array());
  // Runs the body again and again until it returns true or the bound has passed.
  bool warte_auf(const std::string& rumpf, std::chrono::milliseconds grenze = std::chrono::seconds(60));
  // The window's picture as PNG bytes.
  tl::expected<std::string, std::string> bildschirmfoto();
  // Loads the page afresh and waits until it has loaded.
  tl::expected<void, std::string> neu_laden();

  // The page's elements as a user meets them, each found by a CSS selector (the first match). The
  // driver clicks and types through the window's own input events, so a hidden or covered element
  // refuses the click.
  tl::expected<void, std::string> klicken(const std::string& css);
  // Clicks into the field and types the text as keys.
  tl::expected<void, std::string> tippen(const std::string& css, const std::string& text);
  // The element's rendered text ("" for a hidden one), and whether it is shown.
  tl::expected<std::string, std::string> text(const std::string& css);
  bool sichtbar(const std::string& css);

  int port() const { return port_; }

 private:
  WebDriver() = default;
  tl::expected<std::string, std::string> element(const std::string& css);
  tl::expected<nlohmann::json, std::string> anfrage(const std::string& methode, const std::string& pfad,
                                                    const nlohmann::json& koerper = nullptr);

  std::unique_ptr<Hintergrund> treiber_;
  int port_ = 0;
  std::string sitzung_;
};

// Width, height and RGB pixels of a PNG (for checks on a picture); none when it does not decode.
struct Bild {
  int breite = 0;
  int hoehe = 0;
  std::vector<unsigned char> rgb;
  // The colour at x, y as {r, g, b}.
  std::vector<int> pixel(int x, int y) const;
};
std::optional<Bild> png_lesen(const std::string& bytes);

}  // namespace testhilfe
