// The cache check's reading of the companion's notes, their rewriting and the range arithmetic (Linux and
// Wine alike). The companion drops a data file whose note it cannot load: which notes those are decides
// what the check repairs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "laufwerk/intern.h"

namespace {

using laufwerk::Bereiche;
using laufwerk::Notiz;

constexpr const char* kEcht = R"({
	"ModTime": "2026-12-17T10:38:07.597399064Z",
	"ATime": "2026-12-17T10:38:56.16166336Z",
	"Size": 3145728,
	"Rs": [
		{
			"Pos": 0,
			"Size": 3145728
		}
	],
	"Fingerprint": "3145728",
	"Dirty": false
})";

TEST(CacheNotiz, ReadsWhatTheCompanionLoadsAndNothingElse) {
  const Notiz echt{"2026-12-17T10:38:07.597399064Z",
                   "2026-12-17T10:38:56.16166336Z",
                   3145728,
                   Bereiche{{0, 3145728}},
                   "3145728",
                   false};
  const std::string tief = std::string(200, '[') + std::string(200, ']');
  struct Fall {
    std::string text;
    std::optional<Notiz> erwartet;
  };
  const Fall faelle[] = {
      {kEcht, echt},
      {"", std::nullopt},
      {std::string(kEcht).substr(0, 90), std::nullopt},  // cut inside the ranges
      {"{}", Notiz{}},
      {R"({"size":5,"dirty":true,"rs":[{"pos":1,"size":2}],"Neu":[1]})",
       Notiz{"", "", 5, {{1, 2}}, "", true}},
      {R"({"Size":null,"Rs":null,"Dirty":null,"Fingerprint":null})", Notiz{}},
      {"[1,2]", std::nullopt},
      {"null", std::nullopt},
      {R"({"Size":"5"})", std::nullopt},
      {R"({"Size":1.5})", std::nullopt},
      {R"({"Size":-1})", std::nullopt},
      {R"({"Size":9223372036854775808})", std::nullopt},
      {R"({"Size":9223372036854775807})", Notiz{"", "", 9223372036854775807u, {}, "", false}},
      {R"({"Rs":[{"Pos":9223372036854775807,"Size":1}]})", std::nullopt},
      {R"({"Rs":[{"Pos":-1,"Size":1}]})", std::nullopt},
      {R"({"Rs":{"Pos":0}})", std::nullopt},
      {R"({"Rs":[5]})", std::nullopt},
      {R"({"Dirty":"true"})", std::nullopt},
      {R"({"ModTime":5})", std::nullopt},
      {"{\"Rs\":" + tief + "}", std::nullopt},
      {"\xff\xfe{}", std::nullopt},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.text.substr(0, 80));
    EXPECT_EQ(laufwerk::notiz_lesen(fall.text), fall.erwartet);
  }
}

TEST(CacheNotiz, RewrittenNoteKeepsTheCompanionsLayout) {
  const auto echt = laufwerk::notiz_lesen(kEcht);
  ASSERT_TRUE(echt);
  EXPECT_EQ(laufwerk::notiz_text(*echt), kEcht);
  // Names of any letters survive as JSON text; no ranges are written as null, as the companion does.
  const Notiz seltsam{"2026-01-01T00:00:00Z", "\"\\\n\x01", 0, {}, "é€", true};
  const auto text = laufwerk::notiz_text(seltsam);
  EXPECT_NE(text.find("\"Rs\": null"), std::string::npos) << text;
  EXPECT_EQ(laufwerk::notiz_lesen(text), seltsam);
  const Notiz zwei{"", "", 10, {{0, 2}, {5, 5}}, "", true};
  EXPECT_EQ(laufwerk::notiz_lesen(laufwerk::notiz_text(zwei)), zwei);
}

TEST(CacheNotiz, RangesMergeAndCover) {
  constexpr auto max = UINT64_MAX;
  struct Fall {
    Bereiche ein, vereint;
  };
  const Fall faelle[] = {
      {{}, {}},
      {{{5, 0}}, {}},
      {{{10, 5}, {0, 5}}, {{0, 5}, {10, 5}}},
      {{{0, 5}, {5, 5}}, {{0, 10}}},
      {{{0, 10}, {2, 3}}, {{0, 10}}},
      {{{max - 1, 5}, {0, 1}}, {{0, 1}, {max - 1, 1}}},  // the end saturates
  };
  for (const auto& fall : faelle) EXPECT_EQ(laufwerk::vereinigen(fall.ein), fall.vereint);

  EXPECT_TRUE(laufwerk::enthalten({{0, 10}}, {{2, 3}, {9, 1}}));
  EXPECT_TRUE(laufwerk::enthalten({{0, 5}, {5, 5}}, {{3, 4}}));
  EXPECT_TRUE(laufwerk::enthalten({}, {}));
  EXPECT_FALSE(laufwerk::enthalten({{0, 10}}, {{9, 2}}));
  EXPECT_FALSE(laufwerk::enthalten({}, {{0, 1}}));
  EXPECT_FALSE(laufwerk::enthalten({{0, 4}, {5, 5}}, {{0, 10}}));

  // What a note lacks below a size, and what two sets share.
  EXPECT_EQ(laufwerk::fehlende({}, 10), (Bereiche{{0, 10}}));
  EXPECT_EQ(laufwerk::fehlende({{2, 3}, {0, 1}, {8, 10}}, 10), (Bereiche{{1, 1}, {5, 3}}));
  EXPECT_EQ(laufwerk::fehlende({{0, 10}}, 4), Bereiche{});
  EXPECT_EQ(laufwerk::fehlende({{4, 2}}, 0), Bereiche{});
  EXPECT_EQ(laufwerk::schnitt({{0, 10}, {20, 5}}, {{5, 17}}), (Bereiche{{5, 5}, {20, 2}}));
  EXPECT_EQ(laufwerk::schnitt({{0, 4}}, {{4, 4}}), Bereiche{});
  EXPECT_EQ(laufwerk::schnitt({}, {{0, 4}}), Bereiche{});
}

// The share object's size in a fingerprint, read strictly.
TEST(CacheNotiz, FingerprintsAreReadStrictly) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> groesse;
  } abdruecke[] = {
      {"3145728", 3145728},
      {"1000050,2026-12-17 10:38:07 +0000 UTC,abc", 1000050},
      {"0", 0},
      {"", std::nullopt},
      {",5", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& f : abdruecke) EXPECT_EQ(laufwerk::fingerprint_groesse(f.text), f.groesse) << f.text;
}

TEST(CacheNotiz, SharePathsArePercentEncodedPerSegment) {
  EXPECT_EQ(laufwerk::url_pfad(std::filesystem::path("a b") / std::filesystem::path(u8"Ü%#?.txt")),
            "a%20b/%C3%9C%25%23%3F.txt");
  EXPECT_EQ(laufwerk::url_pfad("x-._~Z9"), "x-._~Z9");
}

// The companion's stand-ins for characters a cache file name cannot hold: such a name is not the share's.
TEST(CacheNotiz, NamesWithTheCompanionsStandInsAreTold) {
  const struct {
    const char* name;
    bool ersatz;
  } faelle[] = {
      {"Bericht 2026.pdf", false},
      {"\u00dcbersicht (Entwurf) \u65e5\u672c.txt", false},
      {"\uff08Kopie\uff09.txt", false},  // fullwidth brackets stand for nothing
      {"a\uff1ab.txt", true},            // ':'
      {"frage\uff1f", true},             // '?'
      {"\uff0e", true},                  // '.'
      {"\u201b\uff1a.txt", true},        // a quoted real fullwidth colon
      {"x\u2401y", true},                // control character 1
      {"x\u2421", true},                 // DEL
      {"x\u2422", false},                // the next symbol is none of them
      {"\xe2\x90", false},               // a cut sequence
  };
  for (const auto& f : faelle) EXPECT_EQ(laufwerk::ersatzzeichen(f.name), f.ersatz) << f.name;
}

// The allocated ranges of a file with a hole: what was written is always among them, and nothing past
// the end; where the system cannot tell (Wine may not), there is no answer rather than a guess.
TEST(CacheNotiz, AllocatedRangesHoldEveryWrittenByte) {
  const auto datei = std::filesystem::temp_directory_path() / "nimbo-bereiche-test.bin";
  const std::string block(64 * 1024, 'x');
  {
    std::ofstream aus(datei, std::ios::binary | std::ios::trunc);
    aus.write(block.data(), std::streamsize(block.size()));
    aus.seekp(std::streamoff(4 << 20));
    aus.write(block.data(), std::streamsize(block.size()));
  }
  const auto bereiche = laufwerk::belegte_bereiche(datei);
  const std::uint64_t ende = (4 << 20) + block.size();
  if (bereiche) {
    EXPECT_TRUE(laufwerk::enthalten(*bereiche, {{0, block.size()}, {4 << 20, block.size()}}));
    EXPECT_TRUE(laufwerk::enthalten({{0, ende}}, *bereiche));
  }
  EXPECT_FALSE(laufwerk::belegte_bereiche(std::filesystem::temp_directory_path() / "nimbo-fehlt-nicht-da"));
  std::filesystem::remove(datei);
}

}  // namespace
