/*
 * Tests the updater's manifest layer without any network: semver_lesen's parsing and precedence,
 * rfc3339_gueltig, manifest_lesen reading release JSON into version text, notes, date and
 * packages, paket_waehlen picking a package by an ordered list of platform keys, and json_lesen's
 * nesting limit. manifest_lesen checks types and formats, while a missing url or signature only
 * surfaces when paket_waehlen picks a package, so the failure test calls both in turn. All error
 * texts are compared exactly.
 */
#include "lib/update_manifest.h"

#include <gtest/gtest.h>

namespace {

using nimbo::semver_lesen;

// Accepts up to 18446744073709551615, the largest 64-bit unsigned value; a lone 0 is allowed in
// numeric parts, and hyphens are allowed inside pre-release identifiers.
TEST(SemVer, ReadsValidVersionsAndRejectsMalformedOnes) {
  const char* gueltig[] = {"0.1.2",
                           "0.1.3",
                           "10.20.30",
                           "1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85",
                           "1.0.0-x-y-z.--",
                           "18446744073709551615.0.0"};
  for (const char* t : gueltig) EXPECT_TRUE(semver_lesen(t)) << t;
  // Rejects leading zeros in numeric parts and numeric pre-release identifiers, empty identifiers
  // or suffixes, non-ASCII, surrounding space, a second +, and 18446744073709551616, one past the
  // 64-bit range.
  const char* ungueltig[] = {"",
                             "1",
                             "1.2",
                             "1.2.3.4",
                             "01.2.3",
                             "1.02.3",
                             "1.2.03",
                             "v1.2.3",
                             " 1.2.3",
                             "1.2.3 ",
                             "1.2.3-",
                             "1.2.3+",
                             "1.2.3-01",
                             "1.2.3-a..b",
                             "1.2.3-ä",
                             "1.2.-3",
                             "-1.2.3",
                             "1.2.3-a+b+c",
                             "18446744073709551616.0.0",
                             "1..3",
                             "a.b.c"};
  for (const char* t : ungueltig) EXPECT_FALSE(semver_lesen(t)) << t;
}

TEST(SemVer, OrdersByPrecedenceWithPreReleasesBeforeReleasesAndBuildIgnored) {
  // Each one is lower than the next.
  const char* kette[] = {"0.1.2-rc.1", "0.1.2",        "0.1.3",         "0.2.0",
                         "0.10.0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                         "1.0.0",      "2.0.0",        "10.0.0"};
  // Each adjacent pair is checked both ways: numeric identifiers compare as numbers (beta.2 before
  // beta.11, 0.2.0 before 0.10.0), numeric ranks below alphanumeric (alpha.1 before alpha.beta),
  // and a longer list follows its prefix.
  for (std::size_t i = 0; i + 1 < std::size(kette); ++i) {
    auto a = semver_lesen(kette[i]).value(), b = semver_lesen(kette[i + 1]).value();
    EXPECT_TRUE(a.vergleichen(b) < 0) << kette[i] << " < " << kette[i + 1];
    EXPECT_TRUE(b.vergleichen(a) > 0) << kette[i + 1] << " > " << kette[i];
  }
  // Build metadata is left out of precedence but kept for equality, so vergleichen gives 0 while
  // == is false.
  auto mit_bau = semver_lesen("0.1.3+abc").value(), ohne = semver_lesen("0.1.3").value();
  EXPECT_TRUE(mit_bau.vergleichen(ohne) == 0);
  EXPECT_FALSE(mit_bau == ohne);
}

TEST(Rfc3339, AcceptsDatesAndTimesWithZoneAndRejectsTheRest) {
  // Lowercase t and z, a space as separator, fractions, offsets and second 60 are accepted; a
  // missing zone, February 29 in a non-leap year, day 31 of a 30-day month, hour 24, an empty
  // fraction, an offset without colon, trailing text and one-digit months are not.
  const char* gueltig[] = {"2024-05-01T12:00:00Z",        "2024-05-01t12:00:00z",
                           "2024-05-01T12:00:00.123456Z", "2024-05-01T12:00:00+02:00",
                           "2024-02-29T23:59:60-11:30",   "2024-05-01 12:00:00Z"};
  for (const char* t : gueltig) EXPECT_TRUE(nimbo::rfc3339_gueltig(t)) << t;
  const char* ungueltig[] = {"",
                             "2024-05-01",
                             "2024-05-01T12:00:00",
                             "2023-02-29T12:00:00Z",
                             "2024-13-01T12:00:00Z",
                             "2024-04-31T12:00:00Z",
                             "2024-05-01T24:00:00Z",
                             "2024-05-01T12:00:00.Z",
                             "2024-05-01T12:00:00+0200",
                             "2024-05-01T12:00:00+02:00x",
                             "2024-5-01T12:00:00Z",
                             "gestern"};
  for (const char* t : ungueltig) EXPECT_FALSE(nimbo::rfc3339_gueltig(t)) << t;
}

TEST(Manifest, ReadsVersionNotesDateAndPackages) {
  // The unknown field extra is ignored; the linux entry lacks a signature.
  auto m = nimbo::manifest_lesen(nlohmann::json::parse(R"({
    "version": "0.1.3", "notes": "Neu", "pub_date": "2024-05-01T12:00:00Z", "extra": [1, 2],
    "platforms": {"windows-x86_64": {"url": "https://u/w.exe", "signature": "c2ln"},
                  "windows-x86_64-nsis": {"url": "https://u/n.exe", "signature": "bnNpcw=="},
                  "linux-x86_64": {"url": "https://u/l"}}})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version_text, "0.1.3");
  EXPECT_EQ(m->notes, "Neu");
  EXPECT_EQ(m->pub_date, "2024-05-01T12:00:00Z");

  // The first listed key that has a usable entry wins.
  auto nsis = nimbo::paket_waehlen(*m, {"windows-x86_64-nsis", "windows-x86_64"});
  ASSERT_TRUE(nsis);
  EXPECT_EQ(nsis->url, "https://u/n.exe");
  auto ohne_nsis = nimbo::paket_waehlen(*m, {"windows-x86_64"});
  ASSERT_TRUE(ohne_nsis);
  EXPECT_EQ(ohne_nsis->signatur, "c2ln");
  // An entry without signature counts as absent, so the error reads as if the key were missing.
  auto linux = nimbo::paket_waehlen(*m, {"linux-x86_64"});
  ASSERT_FALSE(linux);
  EXPECT_EQ(
      linux.error(),
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  auto keiner = nimbo::paket_waehlen(*m, {"darwin-aarch64", "darwin"});
  ASSERT_FALSE(keiner);
  EXPECT_EQ(keiner.error(),
            "None of the fallback platforms `[\"darwin-aarch64\", \"darwin\"]` were found in the response "
            "`platforms` object");

  // Without platforms, name stands for version and the top-level url and signature serve every
  // key.
  auto oben =
      nimbo::manifest_lesen(nlohmann::json::parse(R"({"name":"0.2.0","url":"https://u/p","signature":"s"})"));
  ASSERT_TRUE(oben) << oben.error();
  EXPECT_EQ(oben->version_text, "0.2.0");
  auto p = nimbo::paket_waehlen(*oben, {"windows-x86_64-nsis", "windows-x86_64"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, "https://u/p");
}

TEST(Manifest, BadManifestsFailWithTheReadersOrTheUpdatersText) {
  struct Fall {
    const char* json;
    const char* fehler;  // from manifest_lesen, or from paket_waehlen when the manifest reads
  };
  const Fall faelle[] = {
      {R"([])", "invalid type: array, expected a release manifest object"},
      {R"({"notes":"x"})", "missing field `version`"},
      {R"({"version":3})", "invalid type: number, expected a string for `version`"},
      {R"({"version":"0.1"})",
       "invalid value for `version`: unexpected end of input while parsing patch version number"},
      {R"({"version":"0.1.3","pub_date":"gestern"})",
       "invalid value for `pub_date`: `gestern` is no RFC 3339 date and time"},
      {R"({"version":"0.1.3","notes":1})", "invalid type: number, expected a string for `notes`"},
      {R"({"version":"0.1.3","platforms":[]})", "invalid type: array, expected an object for `platforms`"},
      {R"({"version":"0.1.3","platforms":{"windows-x86_64":"x"}})",
       "invalid type: string, expected an object in `platforms.windows-x86_64`"},
      {R"({"version":"0.1.3","platforms":{"windows-x86_64":{"url":1}}})",
       "invalid type: number, expected a string for `url` in `platforms.windows-x86_64`"},
      {R"({"version":"0.1.3","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.1.3","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.1.3","platforms":{"windows-x86_64-nsis":{"url":"u"},"windows-x86_64":{"signature":"s"}}})",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
       "response "
       "`platforms` object"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.json);
    auto m = nimbo::manifest_lesen(nlohmann::json::parse(f.json));
    if (!m) {
      EXPECT_EQ(m.error(), f.fehler);
      continue;
    }
    // Reached only when manifest_lesen accepted the JSON; a package without url or signature, or
    // the single entries with half of each, fails here instead.
    auto p = nimbo::paket_waehlen(*m, {"windows-x86_64-nsis", "windows-x86_64"});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), f.fehler);
  }
}

TEST(JsonLesen, RefusesTextThatIsNoJsonAndNestingBeyond128) {
  EXPECT_TRUE(nimbo::json_lesen(R"({"a":1})"));
  EXPECT_FALSE(nimbo::json_lesen("<html>404</html>"));
  EXPECT_FALSE(nimbo::json_lesen(""));
  EXPECT_FALSE(nimbo::json_lesen(R"({"a":1} x)"));
  // 127 levels are read; 129 are refused with the nesting text, which carries the same prefix as
  // other decode errors.
  EXPECT_TRUE(nimbo::json_lesen(std::string(127, '[') + std::string(127, ']')));
  auto tief = nimbo::json_lesen(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(tief);
  EXPECT_EQ(tief.error(), "error decoding response body: nested too deeply");
}

}  // namespace
