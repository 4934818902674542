// Portable rules of the module: letters, the default letter, hex text, the installer's exit codes, the
// Windows quoting of one argument and the download with its digest check against a local server.

#include "system/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "system/paketserver.h"

namespace sys = nimbo::system;
using namespace std::string_literals;
using ::testing::ElementsAreArray;

namespace {

// Packs letters into a bitmask with bit 0 for 'A' up to bit 25 for 'Z', the form the free-letter
// functions take for occupied drives. "CDQ" sets bits 2, 3 and 16, giving 0x1000C. Only capitals A
// to Z are valid, since any other character shifts by a negative or oversized amount.
std::uint32_t maske(const std::string& buchstaben) {
  std::uint32_t m = 0;
  for (char b : buchstaben) m |= 1u << (b - 'A');
  return m;
}

// Inclusive range: reihe('E', 'P') yields the 12 letters E through P.
std::vector<char> reihe(char von, char bis) {
  std::vector<char> r;
  for (char b = von; b <= bis; ++b) r.push_back(b);
  return r;
}

// Takes the first list by value so it can append in place and return the joined result.
std::vector<char> plus(std::vector<char> a, const std::vector<char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The expected lists show four rules. A, B and C are never offered, even when unoccupied. Letters
// named by network mappings are left out. The current letter is put back in its sorted place, but
// only from D on.
TEST(Buchstaben, OccupiedMappedAndKeptLettersDecideTheFreeList) {
  struct Fall {
    const char* name;
    std::string belegt;
    std::vector<char> netz;
    std::optional<char> aktuell;
    std::vector<char> frei;
  };
  // In the mapped list, '1' and '\\' are not letters and block nothing, and the second 'Z' changes
  // nothing, so only Z drops from the range D to Z.
  const Fall faelle[] = {
      {"C D Q present", "CDQ", {}, std::nullopt, plus(reihe('E', 'P'), reihe('R', 'Z'))},
      {"current Q stays in its place", "CDQ", {}, 'Q', reihe('E', 'Z')},
      {"current C is not added", "CDQ", {}, 'C', plus(reihe('E', 'P'), reihe('R', 'Z'))},
      {"mapped Z, digit and doubles", "", {'Z', '1', 'Z', '\\'}, std::nullopt, reihe('D', 'Y')},
      {"current letter that is mapped stays", "", {'R'}, 'R', reihe('D', 'Z')},
      {"everything taken", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", {}, std::nullopt, {}},
  };
  // The case name goes into the failure message so a broken row can be told apart.
  for (const auto& f : faelle)
    EXPECT_THAT(sys::freie_buchstaben_aus(maske(f.belegt), f.netz, f.aktuell), ElementsAreArray(f.frei))
        << f.name;
}

TEST(Buchstaben, OccupiedIgnoresCaseAndIsFalseForEveryNonLetter) {
  const auto m = maske("CQZ");
  EXPECT_TRUE(sys::buchstabe_belegt_in(m, 'q'));
  EXPECT_TRUE(sys::buchstabe_belegt_in(m, 'Q'));
  EXPECT_TRUE(sys::buchstabe_belegt_in(m, 'z'));
  EXPECT_FALSE(sys::buchstabe_belegt_in(m, 'R'));
  // Even with all 32 bits set, none of these counts as a letter: characters just outside 'A'..'Z'
  // and 'a'..'z', the NUL byte, a digit, and a byte above 127. int(c) prints the code rather than
  // a raw byte.
  for (char c : {'\0', '1', ':', '@', '[', '`', '{', '\xC4'})
    EXPECT_FALSE(sys::buchstabe_belegt_in(~0u, c)) << int(c);
}

// The rows fix the order Q, R, S, T, P, N, M, L, K. When none of these is free, the highest free
// letter wins, and an empty free list still gives Q. With QRSTPNMLK taken, O is free but Z is
// chosen, because O is not in the order and Z is the highest free letter.
TEST(Buchstaben, DefaultLetterFollowsThePreferenceOrderThenTheHighestFreeLetter) {
  struct Fall {
    std::string belegt;
    std::vector<char> netz;
    char erwartet;
  };
  const Fall faelle[] = {
      {"C", {}, 'Q'},
      {"QRST", {}, 'P'},
      {"Q", {'R'}, 'S'},
      {"FGHIJKLMNOPQRST", {}, 'Z'},  // only D, E and U to Z free
      {"DEFGHIJKLMNOPQRSTUVWXYZ", {}, 'Q'},
      {"QRSTPNMLK", {}, 'Z'},
      {"QRSTPNMLKUVWXYZ", {}, 'O'},
  };
  // The default is computed from the free list, so network mappings act through
  // freie_buchstaben_aus; no current letter is passed here.
  for (const auto& f : faelle)
    EXPECT_EQ(sys::standard_buchstabe_aus(sys::freie_buchstaben_aus(maske(f.belegt), f.netz)), f.erwartet)
        << f.belegt;
}

TEST(HexText, TwoLowercaseDigitsPerByteWithLeadingZeros) {
  const std::uint8_t bytes[] = {0x00, 0xFF, 0x10, 0x0A, 0xC3};
  // A span over the first three bytes checks that the length is honoured: 0x00, 0xFF and 0x10
  // become "00ff10", each byte padded to two lowercase digits.
  EXPECT_EQ(sys::hex_text(std::span<const std::uint8_t>(bytes, 3)), "00ff10");
  EXPECT_EQ(sys::hex_text(std::span<const std::uint8_t>(bytes)), "00ff100ac3");
  // An empty string_view also yields empty text.
  EXPECT_EQ(sys::hex_text(std::string_view()), "");
}

namespace {
// Presence checks handed to installer_ergebnis as function pointers, so each exit code can be
// tried with and without the driver being found.
bool da() { return true; }
bool fehlt() { return false; }
}  // namespace

// Exit codes 0, 1641 and 3010 count as success only when the presence check then finds the driver.
// 1602 gets its own sentence, and every other code, negative ones too, is named in the general
// sentence.
TEST(Installer, ExitCodesMapToSuccessOrTheirSentence) {
  const std::string nicht_auffindbar = "Der Treiber ist nach der Installation nicht auffindbar.";
  struct Fall {
    std::int32_t code;
    bool (*vorhanden)();
    std::string fehler;  // empty: success
  };
  const Fall faelle[] = {
      {0, da, ""},
      {1641, da, ""},
      {3010, da, ""},
      {0, fehlt, nicht_auffindbar},
      {3010, fehlt, nicht_auffindbar},
      {1602, da, "Die Installation wurde abgebrochen. Bitte die Windows-Abfrage mit „Ja“ bestätigen."},
      {1603, da, "Die Treiber-Installation ist fehlgeschlagen (Code 1603)."},
      {-1, da, "Die Treiber-Installation ist fehlgeschlagen (Code -1)."},
  };
  for (const auto& f : faelle) {
    auto ergebnis = sys::installer_ergebnis(f.code, f.vorhanden);
    if (f.fehler.empty()) {
      EXPECT_TRUE(ergebnis) << f.code;
    } else {
      // ASSERT stops the row before error() is read on a result that holds no error.
      ASSERT_FALSE(ergebnis) << f.code;
      EXPECT_EQ(ergebnis.error(), f.fehler) << f.code;
    }
  }
}

TEST(WindowsArgument, QuotesOnlyWhereNeededAndEscapesQuotesAndTrailingBackslashes) {
  // Text without blanks, tabs or quotes passes unchanged, backslashes included; empty text becomes
  // a pair of quotes. Inside quotes, backslashes are doubled only before a quote or the closing
  // quote: a\"b becomes "a\\\"b", the one backslash doubled and one more added to escape the
  // quote.
  const std::pair<std::string, std::string> faelle[] = {
      {"Q:\\", "Q:\\"},
      {"https://example.invalid/a?b=1&c=2", "https://example.invalid/a?b=1&c=2"},
      {"", "\"\""},
      {"C:\\Program Files\\Nimbo Drive\\lizenzen.html", "\"C:\\Program Files\\Nimbo Drive\\lizenzen.html\""},
      {"C:\\Ordner mit Blank\\", "\"C:\\Ordner mit Blank\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"\\\\server\\freigabe", "\\\\server\\freigabe"},
  };
  for (const auto& [text, erwartet] : faelle) EXPECT_EQ(sys::windows_argument(text), erwartet) << text;
}

TEST(TreiberLaden, AnswersOfTheServerAndTheDigestDecide) {
  // The s suffix keeps the embedded NUL, so the package is 19 bytes and the returned body must
  // include the bytes after the zero.
  const std::string paket = "MSI\0 nicht wirklich"s;
  testhilfe::Paketserver server(paket);

  // A matching lowercase hex digest yields the downloaded bytes themselves.
  auto gut = sys::winfsp_laden(server.url(), testhilfe::sha256_text(paket));
  ASSERT_TRUE(gut) << gut.error();
  EXPECT_EQ(*gut, paket);

  auto falsch = sys::winfsp_laden(server.url(), testhilfe::sha256_text(paket + "x"));
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error(), "Die geladene Treiberdatei ist beschädigt (Prüfsumme stimmt nicht).");

  // The comparison is exact: the same digest in capitals is a mismatch.
  auto gross = testhilfe::sha256_text(paket);
  // Converting through unsigned char keeps toupper defined for every char value.
  for (auto& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(sys::winfsp_laden(server.url(), gross));

  // A path the local server does not serve makes it answer 404, and that status appears in the
  // error after the fixed prefix.
  auto fehlt = sys::winfsp_laden(server.url("/gibt-es-nicht.msi"), testhilfe::sha256_text(paket));
  ASSERT_FALSE(fehlt);
  EXPECT_THAT(fehlt.error(), ::testing::StartsWith("Treiber konnte nicht geladen werden: "));
  EXPECT_THAT(fehlt.error(), ::testing::HasSubstr("404"));
}

TEST(TreiberLaden, NoServerGivesTheDownloadSentence) {
  std::string url;
  {
    // The server lives only inside this block, so the URL is no longer served by it when the
    // download runs.
    testhilfe::Paketserver weg("x");
    url = weg.url();
  }
  auto ergebnis = sys::winfsp_laden(url, testhilfe::sha256_text("x"));
  ASSERT_FALSE(ergebnis);
  EXPECT_THAT(ergebnis.error(), ::testing::StartsWith("Treiber konnte nicht geladen werden: "));
  // Something must follow the prefix, so the cause of the failed connection is part of the
  // sentence.
  EXPECT_GT(ergebnis.error().size(), std::string("Treiber konnte nicht geladen werden: ").size());
}

TEST(TreiberLaden, ABodyOverTheLimitIsCutAtTheLimitAndFailsTheDigestOfTheWholeFile) {
  // One byte over winfsp_groesste_datei, the most the download reads.
  std::string gross(sys::winfsp_groesste_datei + 1, '\0');
  // Every 4096th byte gets its block number while the rest stay zero, so the body is not uniform.
  for (std::size_t i = 0; i < gross.size(); i += 4096) gross[i] = static_cast<char>(i / 4096);
  testhilfe::Paketserver server(gross);

  // The digest of the whole file cannot match, because only the first winfsp_groesste_datei bytes
  // are read.
  auto ganz = sys::winfsp_laden(server.url(), testhilfe::sha256_text(gross));
  ASSERT_FALSE(ganz);
  EXPECT_EQ(ganz.error(), "Die geladene Treiberdatei ist beschädigt (Prüfsumme stimmt nicht).");

  // What was read is exactly the first 52,428,800 bytes.
  const auto abgeschnitten = gross.substr(0, sys::winfsp_groesste_datei);
  // A digest over just the first winfsp_groesste_datei bytes passes and returns exactly that many
  // bytes, so an oversized body is cut rather than refused.
  auto bis_zur_grenze = sys::winfsp_laden(server.url(), testhilfe::sha256_text(abgeschnitten));
  ASSERT_TRUE(bis_zur_grenze) << bis_zur_grenze.error();
  EXPECT_EQ(bis_zur_grenze->size(), sys::winfsp_groesste_datei);
}
