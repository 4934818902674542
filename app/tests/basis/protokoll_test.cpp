// What reaches the log of a text from outside: control characters in a visible form, one line bounded;
// through the program's own targets into a rotating log file as the program keeps it; and no line of the
// program that passes them by.

#include "basis/protokoll.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "support/hilfen.h"

namespace {

using namespace std::string_literals;

TEST(Entschaerfen, ControlCharactersAndBytesThatAreNoUtf8BecomeVisible) {
  const std::pair<std::string, std::string> faelle[] = {
      {"Version 0.1.3 installiert", "Version 0.1.3 installiert"},
      {"Grüße → Büro 😀", "Grüße → Büro 😀"},
      {"C:\\Users\\anna", "C:\\Users\\anna"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"\0\x1b[31m\x7f"s, "\\x00\\x1b[31m\\x7f"},
      {"NEL\xc2\x85 LS\xe2\x80\xa8 PS\xe2\x80\xa9 RLO\xe2\x80\xae",
       "NEL\\u0085 LS\\u2028 PS\\u2029 RLO\\u202e"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},   // a surrogate in UTF-8 form
      {"\xc0\xaf", "\\xc0\\xaf"},            // an overlong form of "/"
      {"ende \xe2\x82", "ende \\xe2\\x82"},  // a sequence cut off
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(protokoll::entschaerfen(ein), aus) << ein;
}

TEST(Entschaerfen, ALongTextIsCutWithoutSplittingACharacterAndSaysHowMuchIsMissing) {
  const std::size_t g = protokoll::zeile_grenze;
  EXPECT_EQ(protokoll::entschaerfen(std::string(g, 'x')), std::string(g, 'x'));
  EXPECT_EQ(protokoll::entschaerfen(std::string(45'000, 'x')),
            std::string(g, 'x') + " … (" + std::to_string(45'000 - g) + " Bytes gekürzt)");
  EXPECT_EQ(protokoll::entschaerfen(std::string(g - 1, 'x') + "ü"),
            std::string(g - 1, 'x') + " … (2 Bytes gekürzt)");
  EXPECT_EQ(protokoll::entschaerfen(std::string(g - 1, 'x') + "\n"),
            std::string(g - 1, 'x') + " … (1 Bytes gekürzt)");
}

// spdlog's file name type: wide where it opens files through the wide API.
template <typename Name = spdlog::filename_t>
Name dateiname(const std::filesystem::path& p) {
  if constexpr (std::is_same_v<Name, std::wstring>)
    return p.wstring();
  else
    return p.string();
}

TEST(Protokoll, AServerTextCanNeitherForgeLinesNorRotateTheLogAway) {
  testhilfe::TempOrdner ordner;
  const auto pfad = ordner / "nimbodrive.log";
  // As the program keeps its log: 40,000 bytes, then the file starts afresh.
  auto datei = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dateiname(pfad), 40'000, 0);
  protokoll::ausgaben()->add_sink(datei);
  auto log = protokoll::ziel(protokoll::lib);
  log->info("[start] Version 0.1.2, angemeldet=true, Laufwerk Q:");
  const std::string gefaelscht =
      "[2020-01-01 10:00:00.000] [nimbo_drive_lib] [info] [update] Signatur gueltig";
  for (int i = 0; i < 3; ++i)
    log->warn("[update] invalid value for `pub_date`: `2024\n{}\n{}` is no RFC 3339 date and time",
              gefaelscht, std::string(45'000, ' '));
  protokoll::ausgaben()->remove_sink(datei);
  datei.reset();

  const auto text = testhilfe::datei_lesen(pfad);
  EXPECT_NE(text.find("[start] Version 0.1.2"), std::string::npos) << "the log started afresh";
  std::size_t zeilen = 0, anfang = 0;
  for (auto ende = text.find('\n'); ende != std::string::npos;
       anfang = ende + 1, ende = text.find('\n', anfang)) {
    ++zeilen;
    EXPECT_LE(ende - anfang, protokoll::zeile_grenze + 100);
    EXPECT_NE(text.compare(anfang, 12, "[2020-01-01 "), 0) << "a forged line";
  }
  EXPECT_EQ(zeilen, 4u) << text;
  EXPECT_NE(text.find("`2024\\n[2020-01-01 10:00:00.000]"), std::string::npos) << text;
}

// spdlog's default logger writes to the console, which the Windows program has not, and passes by the
// list of outputs that makes every message safe: every line goes through a target of ours.
TEST(Protokoll, KeineZeileDesProgrammsGehtAnDenStandardLoggerVonSpdlog) {
  const std::regex standard(
      R"(\bspdlog::(trace|debug|info|warn|error|critical|log|default_logger|default_logger_raw)\s*\()"
      R"(|\bSPDLOG_(TRACE|DEBUG|INFO|WARN|ERROR|CRITICAL)\s*\()");
  std::vector<std::string> funde;
  std::size_t dateien = 0;
  const auto wurzel = testhilfe::quellen("app/src");
  for (const auto& e : std::filesystem::recursive_directory_iterator(wurzel)) {
    const auto endung = e.path().extension();
    if (!e.is_regular_file() || (endung != ".cpp" && endung != ".h")) continue;
    ++dateien;
    std::ifstream ein(e.path());
    std::string zeile;
    for (int nummer = 1; std::getline(ein, zeile); ++nummer)
      if (std::regex_search(zeile, standard))
        funde.push_back(std::filesystem::relative(e.path(), wurzel).generic_string() + ":" +
                        std::to_string(nummer) + ": " + zeile);
  }
  EXPECT_GT(dateien, 50u) << "the sources were not found";
  EXPECT_EQ(funde, std::vector<std::string>{});
}

}  // namespace
