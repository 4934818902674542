// Device service client against purpose-built local answers (a raw HTTP server on 127.0.0.1 that
// answers exactly what each case needs). Runs on Linux and under Wine.

#include "api/dienst.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "bau_einstellungen.h"
#include "support/http_server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using nlohmann::json;
using testhilfe::RohAnfrage;
using testhilfe::RohAntwort;
using testhilfe::RohServer;

// The address of a server that answers every request with this status and body.
struct Festdienst {
  // The lambda holds its own copies of status and body and answers every request with them. The
  // reason phrase is always "X", so the client has to go by the status number alone.
  explicit Festdienst(int status, std::string koerper = "")
      : server([status, koerper](const RohAnfrage&) {
          RohAntwort a;
          a.status = status;
          a.grund = "X";
          a.koerper = koerper;
          return a;
        }) {}
  // The port comes from the running server, so each Festdienst has its own address.
  std::string basis() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // The server lives as long as the Festdienst; geschlossene_basis relies on its port being closed
  // once the object is gone.
  RohServer server;
};

// COMPUTERNAME set to this UTF-8 text (or unset with nullopt) while it lives, restored afterwards.
class Rechnername {
 public:
  // The old value is saved first so the destructor can put it back. On Windows, a value that is
  // empty or needs 512 or more wide characters is not saved, and the destructor then removes the
  // variable.
  explicit Rechnername(const std::optional<std::string>& wert) {
#ifdef _WIN32
    wchar_t puffer[512];
    DWORD n = GetEnvironmentVariableW(L"COMPUTERNAME", puffer, 512);
    if (n > 0 && n < 512) vorher_ = std::wstring(puffer, n);
    if (wert) {
      // size + 1 wide characters are enough, because one UTF-8 byte never yields more than one
      // UTF-16 unit. The resize then trims the string to the count the conversion actually wrote.
      std::wstring breit(wert->size() + 1, L'\0');
      breit.resize(MultiByteToWideChar(CP_UTF8, 0, wert->data(), static_cast<int>(wert->size()), breit.data(),
                                       static_cast<int>(breit.size())));
      SetEnvironmentVariableW(L"COMPUTERNAME", breit.c_str());
    } else {
      // A null value removes the variable instead of setting it empty.
      SetEnvironmentVariableW(L"COMPUTERNAME", nullptr);
    }
#else
    if (const char* alt = std::getenv("COMPUTERNAME")) vorher_ = alt;
    if (wert)
      setenv("COMPUTERNAME", wert->c_str(), 1);
    else
      unsetenv("COMPUTERNAME");
#endif
  }
#ifdef _WIN32
  // Windows only: raw UTF-16, to set a value that is not valid Unicode.
  explicit Rechnername(const std::wstring& breit) : Rechnername(std::optional<std::string>()) {
    // The delegated constructor has already saved the old value and removed the variable. Only
    // then is the raw UTF-16 set, so the destructor still restores the original.
    SetEnvironmentVariableW(L"COMPUTERNAME", breit.c_str());
  }
#endif
  ~Rechnername() {
#ifdef _WIN32
    // A missing saved value passes nullptr, which removes the variable again.
    SetEnvironmentVariableW(L"COMPUTERNAME", vorher_ ? vorher_->c_str() : nullptr);
#else
    if (vorher_)
      setenv("COMPUTERNAME", vorher_->c_str(), 1);
    else
      unsetenv("COMPUTERNAME");
#endif
  }

 private:
#ifdef _WIN32
  std::optional<std::wstring> vorher_;
#else
  std::optional<std::string> vorher_;
#endif
};

// The text for a 403 whose body has no usable error string.
const std::string fehlschlag_403 = "Anmeldung fehlgeschlagen (HTTP 403).";

struct AnmeldeFall {
  const char* name;
  int status;
  std::string koerper;
  // Angemeldet with this record, Auswahl with this value, or this error text.
  std::variant<api::Anmeldung, json, std::string> erwartet;
};

class AnmeldeAntworten : public testing::TestWithParam<AnmeldeFall> {};

TEST_P(AnmeldeAntworten, StatusAndBodyDecideTheOutcome) {
  const auto& fall = GetParam();
  Festdienst dienst(fall.status, fall.koerper);
  auto ergebnis = api::api_anmelden_an(dienst.basis(), "anna", "geheim", std::nullopt);

  if (auto* anmeldung = std::get_if<api::Anmeldung>(&fall.erwartet)) {
    ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
    auto* angemeldet = std::get_if<api::Angemeldet>(&*ergebnis);
    ASSERT_NE(angemeldet, nullptr);
    EXPECT_EQ(angemeldet->anmeldung, *anmeldung);
  } else if (auto* auswahl = std::get_if<json>(&fall.erwartet)) {
    ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
    auto* liste = std::get_if<api::Auswahl>(&*ergebnis);
    ASSERT_NE(liste, nullptr);
    EXPECT_EQ(liste->auswahl, *auswahl);
    // The kind of the top-level JSON value is compared as well as the value itself, so, for
    // example, null and an empty array stay apart.
    EXPECT_EQ(liste->auswahl.type(), auswahl->type());
  } else {
    ASSERT_FALSE(ergebnis.has_value());
    EXPECT_EQ(ergebnis.error(), std::get<std::string>(fall.erwartet));
  }
}

// The extra key with an array value has to be ignored when the record is read.
const std::string voll =
    R"({"benutzer":"anna.m","token":"t-1","name":"Anna Müller","firma":"Müller & Söhne","geraet":"PC-1","extra":[1]})";

// Only 200 yields Angemeldet. An empty, non-JSON or non-object body gives an empty record, and a
// field that is not a string becomes "". 409 yields Auswahl with whatever "auswahl" holds, or an
// empty array when it is missing or the body is unreadable. Any other status is an error: a
// non-empty "error" string is passed through, and otherwise the text is "Anmeldung fehlgeschlagen
// (HTTP n)." That is why 201 with a full record still fails.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, AnmeldeAntworten,
    testing::Values(
        AnmeldeFall{"ok_voll", 200, voll,
                    api::Anmeldung{"anna.m", "t-1", "Anna Müller", "Müller & Söhne", "PC-1"}},
        AnmeldeFall{"ok_leer", 200, "", api::Anmeldung{}},
        AnmeldeFall{"ok_kein_json", 200, "<html>ok</html>", api::Anmeldung{}},
        AnmeldeFall{"ok_liste", 200, R"(["anna","t"])", api::Anmeldung{}},
        AnmeldeFall{"ok_null", 200, "null", api::Anmeldung{}},
        AnmeldeFall{"ok_token_zahl", 200,
                    R"({"benutzer":"anna","token":42,"name":null,"firma":"F","geraet":true})",
                    api::Anmeldung{"anna", "", "", "F", ""}},
        // A control character in a record field makes the whole answer unreadable; elsewhere
        // it does no harm.
        AnmeldeFall{"ok_nul_im_benutzer", 200,
                    R"({"benutzer":"anna\u0000RCLONE_CONFIG_NIMBODRIVE_)"
                    R"(BEARER_TOKEN_COMMAND=calc","token":"t","name":"A","firma":"F","geraet":"G"})",
                    api::Anmeldung{}},
        AnmeldeFall{"ok_zeilenumbruch_im_token", 200,
                    R"({"benutzer":"anna","token":"t\nX=1","name":"A","firma":"F","geraet":"G"})",
                    api::Anmeldung{}},
        AnmeldeFall{"ok_steuerzeichen_im_geraet", 200,
                    R"({"benutzer":"anna","token":"t","name":"A","firma":"F","geraet":"G\u001f"})",
                    api::Anmeldung{}},
        AnmeldeFall{"ok_steuerzeichen_anderswo", 200,
                    R"({"benutzer":"anna","token":"t","name":"A\u007f","firma":"F",)"
                    R"("geraet":"G","x":"\u0000"})",
                    api::Anmeldung{"anna", "t", "A\x7f", "F", "G"}},
        AnmeldeFall{"auswahl_liste", 409, R"({"auswahl":[{"pid":"7","firma":"A"},{"pid":8,"firma":"B"}]})",
                    json::parse(R"([{"pid":"7","firma":"A"},{"pid":8,"firma":"B"}])")},
        AnmeldeFall{"auswahl_fehlt", 409, R"({"error":"mehrere"})", json::array()},
        AnmeldeFall{"auswahl_kein_objekt", 409, R"([{"pid":"7"}])", json::array()},
        AnmeldeFall{"auswahl_leer", 409, "", json::array()},
        AnmeldeFall{"auswahl_null", 409, R"({"auswahl":null})", json(nullptr)},
        AnmeldeFall{"auswahl_text", 409, R"({"auswahl":"beliebig"})", json("beliebig")},
        AnmeldeFall{"fehler_satz", 403, R"({"error":"Login oder Passwort falsch."})",
                    std::string("Login oder Passwort falsch.")},
        AnmeldeFall{"fehler_leer", 403, R"({"error":""})", fehlschlag_403},
        AnmeldeFall{"fehler_zahl", 403, R"({"error":403})", fehlschlag_403},
        AnmeldeFall{"fehler_html", 403, "<html><body>Forbidden</body></html>", fehlschlag_403},
        AnmeldeFall{"erstellt", 201, voll, std::string("Anmeldung fehlgeschlagen (HTTP 201).")},
        AnmeldeFall{"erstellt_mit_fehler", 201, R"({"error":"Gerät gesperrt."})",
                    std::string("Gerät gesperrt.")},
        AnmeldeFall{"kein_inhalt", 204, "", std::string("Anmeldung fehlgeschlagen (HTTP 204).")},
        AnmeldeFall{"serverfehler", 500, "Internal Server Error",
                    std::string("Anmeldung fehlgeschlagen (HTTP 500).")}),
    [](const auto& info) { return std::string(info.param.name); });

// Same shape as in the record tests: n opening brackets and then n closing ones.
std::string verschachtelt(int tiefe) { return std::string(tiefe, '[') + std::string(tiefe, ']'); }

TEST(Anmelden, DeeplyNestedAnswersCountAsUnreadable) {
  // 128 levels in all are read; one more, or a hundred thousand, make the body unreadable.
  struct Fall {
    int status;
    std::string koerper;
    json auswahl;
  };
  const Fall faelle[] = {
      {409, R"({"auswahl":)" + verschachtelt(127) + "}", json::parse(verschachtelt(127))},
      {409, R"({"auswahl":)" + verschachtelt(128) + "}", json::array()},
      {409, R"({"auswahl":)" + verschachtelt(100000) + "}", json::array()},
  };
  for (const auto& fall : faelle) {
    Festdienst dienst(fall.status, fall.koerper);
    auto ergebnis = api::api_anmelden_an(dienst.basis(), "anna", "geheim", std::nullopt);
    ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
    EXPECT_EQ(std::get<api::Auswahl>(*ergebnis).auswahl, fall.auswahl);
  }
  // For 200, a body that is too deep gives an empty record, not an error.
  Festdienst dienst(200, R"({"benutzer":"anna","x":)" + verschachtelt(200) + "}");
  auto ergebnis = api::api_anmelden_an(dienst.basis(), "anna", "geheim", std::nullopt);
  ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
  EXPECT_EQ(std::get<api::Angemeldet>(*ergebnis).anmeldung, api::Anmeldung{});
}

TEST(Anmelden, AnOverlongAnswerCountsAsUnreadable) {
  // More than 10 MiB of an otherwise valid answer: read as no body at all.
  Festdienst dienst(200, R"({"benutzer":"anna","token":")" + std::string(11 * 1024 * 1024, 'x') + "\"}");
  auto ergebnis = api::api_anmelden_an(dienst.basis(), "anna", "geheim", std::nullopt);
  ASSERT_TRUE(ergebnis.has_value()) << ergebnis.error();
  EXPECT_EQ(std::get<api::Angemeldet>(*ergebnis).anmeldung, api::Anmeldung{});
}

// The login is trimmed and the password is sent as typed, with its blanks and escapes. firma
// appears only when given, even if empty. Keys come out sorted, geraet comes from COMPUTERNAME,
// and non-ASCII is written raw, not escaped.
TEST(Anmelden, RequestBodiesGoOutByteForByte) {
  Rechnername name(std::string("PC-B\u00fcro"));
  struct Fall {
    std::string login, passwort;
    std::optional<std::string> firma;
    std::string koerper;
  };
  const Fall faelle[] = {
      {"  anna\t\n", "  geheim ", std::nullopt,
       R"({"action":"anmelden","geraet":"PC-Büro","login":"anna","passwort":"  geheim "})"},
      {"anna", "pw", "7",
       R"({"action":"anmelden","firma":"7","geraet":"PC-Büro","login":"anna","passwort":"pw"})"},
      {"anna", "pw", "",
       R"({"action":"anmelden","firma":"","geraet":"PC-Büro","login":"anna","passwort":"pw"})"},
      // Unicode white space at both ends goes, inner blanks stay.
      {"\u3000\u00a0Anna Maria\u2003\u2028", "\u00a0p\"w\\", std::nullopt,
       "{\"action\":\"anmelden\",\"geraet\":\"PC-Büro\",\"login\":\"Anna "
       "Maria\",\"passwort\":\"\u00a0p\\\"w\\\\\"}"},
  };
  for (const auto& fall : faelle) {
    // 403 with an empty body ends the call at once; only the request it sent is checked.
    Festdienst dienst(403, "");
    (void)api::api_anmelden_an(dienst.basis(), fall.login, fall.passwort, fall.firma);
    auto anfragen = dienst.server.anfragen();
    ASSERT_EQ(anfragen.size(), 1u);
    const auto& a = anfragen.front();
    EXPECT_EQ(a.koerper, fall.koerper);
    EXPECT_EQ(a.methode, "POST");
    EXPECT_EQ(a.pfad, "/api/drive_geraet.php");
    EXPECT_EQ(a.kopfzeile("Content-Type"), "application/json");
    EXPECT_EQ(a.kopfzeile("User-Agent"), std::string("Nimbo-Drive/") + bau::version);
  }
}

TEST(Anmelden, KeysAreWrittenInByteOrderWhateverTheInsertionOrder) {
  Festdienst dienst(200, "{}");
  json koerper;
  koerper["\u00e9"] = "e";  // 0xC3 0xA9 sorts after every ASCII key
  koerper["z"] = "z";
  koerper["Z"] = "Z";
  koerper["a"] = json::object({{"y", 1}, {"b", 2}});
  // api_post_an returns the status and the parsed body as a pair.
  auto antwort = api::api_post_an(dienst.basis(), koerper);
  ASSERT_TRUE(antwort.has_value()) << antwort.error();
  EXPECT_EQ(antwort->first, 200);
  EXPECT_EQ(antwort->second, json::object());
  // Byte order puts "Z" before "a" and sorts the nested object's keys as well.
  EXPECT_EQ(dienst.server.anfragen().at(0).koerper, R"({"Z":"Z","a":{"b":2,"y":1},"z":"z","é":"e"})");
}

// An empty COMPUTERNAME gives an empty name, not the fallback. Text that is not valid Unicode
// gives "Windows-PC". An unset variable falls back per platform.
TEST(Anmelden, DeviceNameComesFromComputernameOrFallsBack) {
  {
    Rechnername name(std::string(""));
    EXPECT_EQ(api::geraetename(), "");
  }
  {
    Rechnername name(std::string("WS-\u00c4\u4e2d"));
    EXPECT_EQ(api::geraetename(), "WS-\u00c4\u4e2d");
  }
  {
#ifdef _WIN32
    // Each platform gets input that is invalid in its own encoding: a lone UTF-16 surrogate on
    // Windows and a stray byte on Linux.
    Rechnername name(std::wstring(1, static_cast<wchar_t>(0xD800)));  // a lone surrogate
#else
    Rechnername name(std::string("PC-\xff"));
#endif
    EXPECT_EQ(api::geraetename(), "Windows-PC");
  }
  {
    Rechnername name(std::nullopt);
#ifdef _WIN32
    EXPECT_EQ(api::geraetename(), "Windows-PC");
#else
    // The Linux build takes the host name in its place.
    char host[256] = {};
    // sizeof host - 1 keeps the last byte zero, so the buffer stays terminated even if gethostname
    // truncates.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(api::geraetename(), host[0] ? std::string(host) : "Windows-PC");
    // ...and the name reaches the request.
    Festdienst dienst(403, "");
    (void)api::api_anmelden_an(dienst.basis(), "a", "b", std::nullopt);
    EXPECT_EQ(json::parse(dienst.server.anfragen().at(0).koerper)["geraet"], api::geraetename());
#endif
  }
}

// The body never matters: 200 is Gueltig, 401 is Abgemeldet, and every other status is Unklar. The
// request always carries just action, benutzer and token, in sorted order.
TEST(Pruefen, StatusAloneDecides) {
  const api::Anmeldung anmeldung{"anna.m", "t-\u00fc", "Anna", "F", "PC"};
  struct Fall {
    int status;
    std::string koerper;
    api::Pruefergebnis erwartet;
  };
  const Fall faelle[] = {
      {200, "", api::Pruefergebnis::Gueltig},
      {200, "<html>egal</html>", api::Pruefergebnis::Gueltig},
      {200, R"({"ok":false})", api::Pruefergebnis::Gueltig},
      {401, R"({"error":"abgemeldet"})", api::Pruefergebnis::Abgemeldet},
      {401, "", api::Pruefergebnis::Abgemeldet},
      {403, "", api::Pruefergebnis::Unklar},
      {404, "", api::Pruefergebnis::Unklar},
      {500, "", api::Pruefergebnis::Unklar},
      {204, "", api::Pruefergebnis::Unklar},
  };
  for (const auto& fall : faelle) {
    Festdienst dienst(fall.status, fall.koerper);
    EXPECT_EQ(api::geraet_pruefen_an(dienst.basis(), anmeldung), fall.erwartet)
        << fall.status << " " << fall.koerper;
    EXPECT_EQ(dienst.server.anfragen().at(0).koerper,
              R"({"action":"pruefen","benutzer":"anna.m","token":"t-ü"})");
  }
}

TEST(Abmelden, SendsTheRecordAndIgnoresEveryAnswer) {
  const api::Anmeldung anmeldung{"anna", "tok", "", "", ""};
  for (int status : {200, 401, 500}) {
    // An unparsable body and any status alike leave api_abmelden_an with nothing to report; it
    // sends exactly one request.
    Festdienst dienst(status, "<kaputt");
    api::api_abmelden_an(dienst.basis(), anmeldung);
    ASSERT_EQ(dienst.server.anfragen().size(), 1u);
    EXPECT_EQ(dienst.server.anfragen()[0].koerper,
              R"({"action":"abmelden","benutzer":"anna","token":"tok"})");
  }
}

// The base address of a port on which nothing listens any more.
std::string geschlossene_basis() {
  std::string basis;
  {
    // The server is destroyed at the end of this block, so the returned address points at a closed
    // port.
    Festdienst kurz(200);
    basis = kurz.basis();
  }
  return basis;
}

TEST(KeinServer, EveryCallEndsWithItsOwnFailure) {
  const std::string basis = geschlossene_basis();
  auto anmelden = api::api_anmelden_an(basis, "anna", "geheim", std::nullopt);
  ASSERT_FALSE(anmelden.has_value());
  // The no-server error is a single line: a fixed start, a non-empty failure description, and a
  // fixed end.
  const std::string anfang = "Server nicht erreichbar (", ende = "). Bitte Internetverbindung prüfen.";
  EXPECT_EQ(anmelden.error().rfind(anfang, 0), 0u) << anmelden.error();
  ASSERT_GT(anmelden.error().size(), anfang.size() + ende.size()) << "no failure description inside";
  EXPECT_EQ(anmelden.error().substr(anmelden.error().size() - ende.size()), ende);
  EXPECT_EQ(anmelden.error().find('\n'), std::string::npos);

  // The other calls fail in their own way: Unklar, a silent return, and an empty result.
  EXPECT_EQ(api::geraet_pruefen_an(basis, {"a", "b", "", "", ""}), api::Pruefergebnis::Unklar);
  api::api_abmelden_an(basis, {"a", "b", "", "", ""});  // returns, nothing to see
  EXPECT_FALSE(api::api_post_an(basis, json::object()).has_value());
}

TEST(Weiterleitung, ARedirectIsAnAnswerOfItsOwnAndPasswordAndTokenStayWithTheService) {
  RohServer ziel([](const RohAnfrage&) { return RohAntwort{}; });
  struct Fall {
    int status;
    std::string koerper;
    std::string fehler;
  };
  const Fall faelle[] = {
      {301, "", "Anmeldung fehlgeschlagen (HTTP 301)."},
      {302, "<html>Found</html>", "Anmeldung fehlgeschlagen (HTTP 302)."},
      {307, R"({"error":"Dienst umgezogen"})", "Dienst umgezogen"},
      {308, R"({"error":""})", "Anmeldung fehlgeschlagen (HTTP 308)."},
  };
  for (const auto& fall : faelle) {
    // The lambda captures fall by reference, which holds because umleiter lives only within this
    // loop pass.
    RohServer umleiter([&](const RohAnfrage&) {
      RohAntwort a;
      a.status = fall.status;
      a.kopfzeilen = {{"Location", ziel.url("/api/drive_geraet.php")}};
      a.koerper = fall.koerper;
      return a;
    });
    const std::string basis = "http://127.0.0.1:" + std::to_string(umleiter.port());
    auto anmelden = api::api_anmelden_an(basis, "anna", "geheim", std::nullopt);
    ASSERT_FALSE(anmelden.has_value());
    // Redirects are not followed: 3xx is handled like any non-200 status, with its "error" text or
    // the HTTP fallback.
    EXPECT_EQ(anmelden.error(), fall.fehler);
    EXPECT_EQ(api::geraet_pruefen_an(basis, {"anna", "tok", "", "", ""}), api::Pruefergebnis::Unklar);
    auto post = api::api_post_an(basis, json::object());
    ASSERT_TRUE(post) << post.error();
    EXPECT_EQ(post->first, fall.status);
    EXPECT_EQ(umleiter.anfragen().size(), 3u);
  }
  EXPECT_TRUE(ziel.anfragen().empty());
}

TEST(StillerServer, CallsReturnAfterTheLimit) {
  // One silent service and one that breaks off its body; all calls run side by side (20 s each).
  RohServer still([](const RohAnfrage&) {
    RohAntwort a;
    a.schweigen = true;
    return a;
  });
  RohServer abgebrochen([](const RohAnfrage&) {
    RohAntwort a;
    a.koerper = R"({"benutzer":"an)";
    // The second server announces a body and then stops short of it.
    a.fehlende_bytes = 100;
    return a;
  });
  const std::string basis_still = "http://127.0.0.1:" + std::to_string(still.port());
  const std::string basis_ab = "http://127.0.0.1:" + std::to_string(abgebrochen.port());
  const api::Anmeldung anmeldung{"a", "b", "", "", ""};
  const auto start = std::chrono::steady_clock::now();
  // All four calls run at once, so together they wait about one time limit instead of four.
  auto anmelden = std::async(std::launch::async,
                             [&] { return api::api_anmelden_an(basis_still, "a", "b", std::nullopt); });
  auto pruefen =
      std::async(std::launch::async, [&] { return api::geraet_pruefen_an(basis_still, anmeldung); });
  auto abmelden = std::async(std::launch::async, [&] { api::api_abmelden_an(basis_still, anmeldung); });
  auto teil =
      std::async(std::launch::async, [&] { return api::api_anmelden_an(basis_ab, "a", "b", std::nullopt); });

  auto ergebnis = anmelden.get();
  ASSERT_FALSE(ergebnis.has_value());
  EXPECT_EQ(ergebnis.error().rfind("Server nicht erreichbar (", 0), 0u) << ergebnis.error();
  EXPECT_EQ(pruefen.get(), api::Pruefergebnis::Unklar);
  abmelden.get();
  // The status line came, the body did not: an answer with no readable body.
  auto teilweise = teil.get();
  ASSERT_TRUE(teilweise.has_value()) << teilweise.error();
  EXPECT_EQ(std::get<api::Angemeldet>(*teilweise).anmeldung, api::Anmeldung{});

  const auto dauer = std::chrono::steady_clock::now() - start;
  // More than 15 s shows the calls waited for the limit rather than failing at once. Less than 60
  // s shows they ran side by side, since four 20 s waits in a row would take 80 s.
  EXPECT_GT(dauer, std::chrono::seconds(15));
  EXPECT_LT(dauer, std::chrono::seconds(60));
}

}  // namespace
