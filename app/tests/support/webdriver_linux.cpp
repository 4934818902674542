/*
 * Drives the program through the WebDriver protocol in Linux tests. starten launches
 * WebKitWebDriver on a free port with the program as its browser binary, and verbinden points the
 * driver at a target that is already running. Both wait for the port and then open a session,
 * whose id every later call puts in its path. anfrage sends one HTTP request and unwraps the value
 * member of the JSON reply; the element helpers build on it. The destructor deletes the session
 * before ending the driver process. png_lesen decodes screenshots into packed RGB.
 */
#include "support/webdriver_linux.h"

#include <httplib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <thread>

#include "basis/json.h"
#include "support/hilfen.h"

namespace testhilfe {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Starting the program and loading its page may take long on a busy machine.
constexpr auto sitzung_zeitlimit = 120s;

}  // namespace

tl::expected<std::unique_ptr<WebDriver>, std::string> WebDriver::starten(
    const std::filesystem::path& programm, std::vector<std::string> argumente,
    std::map<std::string, std::string> umgebung, const std::filesystem::path& log) {
  std::unique_ptr<WebDriver> wd(new WebDriver);
  umgebung["NIMBO_WEBDRIVER_AUTOMATION"] = "1";
  wd->port_ = freier_port();
  wd->treiber_ = std::make_unique<Hintergrund>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(wd->port_), "--host=local"},
      umgebung, log.string());
  // Waits until the port accepts connections or the driver has exited. The extra laeuft check
  // tells these apart, so an exited driver fails at once rather than after 30 s.
  if (!warte_bis([&] { return port_offen(wd->port_) || !wd->treiber_->laeuft(); }, 30s) ||
      !wd->treiber_->laeuft())
    return tl::unexpected("WebKitWebDriver startet nicht (Port " + std::to_string(wd->port_) + ")");

  // The program and its arguments go to the driver as webkitgtk:browserOptions, so the driver
  // starts the program itself.
  json optionen = {{"binary", programm.string()}, {"args", argumente}};
  auto antwort = wd->anfrage("POST", "/session",
                             {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", optionen}}}}}});
  if (!antwort) return tl::unexpected("Keine Sitzung: " + antwort.error());
  if (!antwort->is_object() || !antwort->contains("sessionId"))
    return tl::unexpected("Keine Sitzung: " + antwort->dump());
  wd->sitzung_ = (*antwort)["sessionId"].get<std::string>();
  return wd;
}

tl::expected<std::unique_ptr<WebDriver>, std::string> WebDriver::verbinden(const std::string& adresse,
                                                                           const std::filesystem::path& log) {
  std::unique_ptr<WebDriver> wd(new WebDriver);
  wd->port_ = freier_port();
  wd->treiber_ = std::make_unique<Hintergrund>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(wd->port_), "--host=local",
                               "--target=" + adresse},
      std::map<std::string, std::string>{}, log.string());
  if (!warte_bis([&] { return port_offen(wd->port_) || !wd->treiber_->laeuft(); }, 30s) ||
      !wd->treiber_->laeuft())
    return tl::unexpected("WebKitWebDriver startet nicht (Port " + std::to_string(wd->port_) + ")");
  auto antwort = wd->anfrage("POST", "/session", {{"capabilities", {{"alwaysMatch", json::object()}}}});
  if (!antwort) return tl::unexpected("Keine Sitzung bei " + adresse + ": " + antwort.error());
  if (!antwort->is_object() || !antwort->contains("sessionId"))
    return tl::unexpected("Keine Sitzung bei " + adresse + ": " + antwort->dump());
  wd->sitzung_ = (*antwort)["sessionId"].get<std::string>();
  return wd;
}

WebDriver::~WebDriver() {
  // Deleting the session ends the program the driver started.
  if (!sitzung_.empty()) (void)anfrage("DELETE", "/session/" + sitzung_);
  // The driver process is ended only after its session, because the DELETE needs the driver to
  // answer.
  if (treiber_) treiber_->beenden();
}

tl::expected<json, std::string> WebDriver::anfrage(const std::string& methode, const std::string& pfad,
                                                   const json& koerper) {
  httplib::Client client("127.0.0.1", port_);
  // The same 120 s bound applies to reading and to writing each request.
  const auto zeit = std::chrono::duration_cast<std::chrono::seconds>(sitzung_zeitlimit).count();
  client.set_read_timeout(zeit, 0);
  client.set_write_timeout(zeit, 0);
  // Calls without a body, such as refresh, post {}.
  const std::string text = koerper.is_null() ? "{}" : koerper.dump();
  // Any method other than GET and DELETE is sent as POST.
  auto r = methode == "GET"      ? client.Get(pfad)
           : methode == "DELETE" ? client.Delete(pfad)
                                 : client.Post(pfad, text, "application/json");
  if (!r) return tl::unexpected("WebDriver antwortet nicht: " + httplib::to_string(r.error()));
  auto wert = basis::json_lesen(r->body, 256u << 20);
  // The shape is checked before the status. A body without value is reported with the status
  // alone; an error reply is reported with the JSON of its value.
  if (!wert.is_object() || !wert.contains("value"))
    return tl::unexpected("WebDriver: unlesbare Antwort " + std::to_string(r->status));
  if (r->status != 200)
    return tl::unexpected("WebDriver " + std::to_string(r->status) + ": " + wert["value"].dump());
  // Only the value member is returned; for the session request it holds sessionId.
  return wert["value"];
}

tl::expected<json, std::string> WebDriver::skript(const std::string& rumpf, json argumente) {
  return anfrage("POST", "/session/" + sitzung_ + "/execute/sync", {{"script", rumpf}, {"args", argumente}});
}

tl::expected<json, std::string> WebDriver::skript_async(const std::string& rumpf, json argumente) {
  return anfrage("POST", "/session/" + sitzung_ + "/execute/async", {{"script", rumpf}, {"args", argumente}});
}

bool WebDriver::warte_auf(const std::string& rumpf, std::chrono::milliseconds grenze) {
  return warte_bis(
      [&] {
        auto r = skript(rumpf);
        // Only a literal JSON true counts. A failed script, or any other value, counts as not yet.
        return r && *r == true;
      },
      grenze);
}

tl::expected<std::string, std::string> WebDriver::bildschirmfoto() {
  auto r = anfrage("GET", "/session/" + sitzung_ + "/screenshot");
  if (!r) return tl::unexpected(r.error());
  if (!r->is_string()) return tl::unexpected(std::string("Bild: kein Text"));
  // The screenshot arrives as base64 text; the decoded bytes are returned, ready for png_lesen.
  return base64_lesen(r->get<std::string>());
}

tl::expected<void, std::string> WebDriver::neu_laden() {
  auto r = anfrage("POST", "/session/" + sitzung_ + "/refresh");
  if (!r) return tl::unexpected(r.error());
  return {};
}

tl::expected<std::string, std::string> WebDriver::element(const std::string& css) {
  auto r = anfrage("POST", "/session/" + sitzung_ + "/element", {{"using", "css selector"}, {"value", css}});
  if (!r) return tl::unexpected(css + ": " + r.error());
  // The key that marks an element reference in WebDriver's JSON.
  constexpr const char* kennung = "element-6066-11e4-a52e-4f735466cecf";
  if (!r->is_object() || !r->contains(kennung) || !(*r)[kennung].is_string())
    return tl::unexpected(css + ": kein Element in " + r->dump());
  return (*r)[kennung].get<std::string>();
}

tl::expected<void, std::string> WebDriver::klicken(const std::string& css) {
  auto e = element(css);
  if (!e) return tl::unexpected(e.error());
  auto r = anfrage("POST", "/session/" + sitzung_ + "/element/" + *e + "/click", json::object());
  if (!r) return tl::unexpected(css + ": " + r.error());
  return {};
}

tl::expected<void, std::string> WebDriver::tippen(const std::string& css, const std::string& text) {
  auto e = element(css);
  if (!e) return tl::unexpected(e.error());
  const auto pfad = "/session/" + sitzung_ + "/element/" + *e;
  // Clicks the element first, then sends the text to it. Either failure is reported with the
  // selector.
  if (auto r = anfrage("POST", pfad + "/click", json::object()); !r)
    return tl::unexpected(css + ": " + r.error());
  if (auto r = anfrage("POST", pfad + "/value", {{"text", text}}); !r)
    return tl::unexpected(css + ": " + r.error());
  return {};
}

tl::expected<std::string, std::string> WebDriver::text(const std::string& css) {
  auto e = element(css);
  if (!e) return tl::unexpected(e.error());
  auto r = anfrage("GET", "/session/" + sitzung_ + "/element/" + *e + "/text");
  if (!r) return tl::unexpected(css + ": " + r.error());
  if (!r->is_string()) return tl::unexpected(css + ": kein Text in " + r->dump());
  return r->get<std::string>();
}

bool WebDriver::sichtbar(const std::string& css) {
  auto e = element(css);
  if (!e) return false;
  auto r = anfrage("GET", "/session/" + sitzung_ + "/element/" + *e + "/displayed");
  // A missing element counts as not visible, and so does any failed request.
  return r && *r == true;
}

std::vector<int> Bild::pixel(int x, int y) const {
  // Rows are breite pixels of three bytes each: at breite 100, pixel (2, 1) starts at index
  // (1·100+2)·3 = 306. x and y must lie inside the image.
  const auto i = (std::size_t(y) * std::size_t(breite) + std::size_t(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<Bild> png_lesen(const std::string& bytes) {
  Bild bild;
  int kanaele = 0;
  auto* daten = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                      &bild.breite, &bild.hoehe, &kanaele, 3);
  if (!daten) return std::nullopt;
  // The pixels are copied out, so the stb allocation can be freed at once.
  bild.rgb.assign(daten, daten + std::size_t(bild.breite) * std::size_t(bild.hoehe) * 3);
  stbi_image_free(daten);
  return bild;
}

}  // namespace testhilfe
