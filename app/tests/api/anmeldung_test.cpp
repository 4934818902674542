// The login record's JSON forms and the credential store's text helpers (no store involved).

#include "api/anmeldung.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/anmeldespeicher.h"

using api::Anmeldung;
using api::anmeldung_aus_json;
using api::anmeldung_json;

namespace {

const Anmeldung beispiel{"max", "t0k", "Max M\xc3\xbcller", "Tekta GmbH", "PC-1"};
const std::string fuenf =
    R"("benutzer":"max","token":"t0k","name":"Max M\u00fcller","firma":"Tekta GmbH","geraet":"PC-1")";

// Gives n opening and then n closing brackets, a nesting depth of n; for 3 it is "[[[]]]".
std::string verschachtelt(int ebenen) { return std::string(ebenen, '[') + std::string(ebenen, ']'); }

}  // namespace

TEST(AnmeldungJson, TheWriterIsCompactWithTheFiveKeysInFieldOrderAndStandardEscapes) {
  EXPECT_EQ(anmeldung_json(beispiel),
            "{\"benutzer\":\"max\",\"token\":\"t0k\",\"name\":\"Max M\xc3\xbcller\",\"firma\":\"Tekta GmbH\","
            "\"geraet\":\"PC-1\"}");
  const Anmeldung sonder{"a\"b\\c", "z\n\t\x01", "\xf0\x9f\x98\x80", "", "/"};
  EXPECT_EQ(anmeldung_json(sonder), R"({"benutzer":"a\"b\\c","token":"z\n\t\u0001","name":")"
                                    "\xf0\x9f\x98\x80"
                                    R"(","firma":"","geraet":"/"})");
  EXPECT_EQ(anmeldung_json(Anmeldung{}), R"({"benutzer":"","token":"","name":"","firma":"","geraet":""})");
}

// Round trips cover escaped control characters, multi-byte text, an ampersand and empty fields.
TEST(AnmeldungJson, WrittenRecordsReadBackUnchanged) {
  for (const Anmeldung& a : {beispiel, Anmeldung{},
                             Anmeldung{"a\"b\\c", "z\n\t\x01\x1f", "\xf0\x9f\x98\x80 \xe2\x82\xac",
                                       "\xc3\x84rger & S\xc3\xb6hne", "\x7f"}}) {
    auto zurueck = anmeldung_aus_json(anmeldung_json(a));
    ASSERT_TRUE(zurueck) << anmeldung_json(a);
    EXPECT_EQ(*zurueck, a);
  }
}

TEST(AnmeldungJson, TheReaderFollowsTheObjectAndArrayRules) {
  struct Fall {
    std::string name;
    std::string text;
    bool gueltig;
  };
  // Key order is free, and unknown keys are skipped however deeply they nest. A repeated unknown
  // key ("x") is accepted, but a repeated record key is not. The array form needs exactly five
  // strings. Depth counts the outer object as level 1, so 127 brackets give 128 levels and pass,
  // while 128 give 129 and fail. Whitespace around the value is allowed; a byte-order mark,
  // trailing text or invalid UTF-8 is not.
  const std::vector<Fall> faelle = {
      {"object", "{" + fuenf + "}", true},
      {"keys in another order",
       R"({"geraet":"PC-1","firma":"Tekta GmbH","name":"Max M\u00fcller","token":"t0k","benutzer":"max"})",
       true},
      {"extra keys with nested values are skipped",
       R"({"x":{"benutzer":1,"y":[null,{"z":true}]},)" + fuenf + R"(,"zahl":1.5,"n":null,"x":"again"})",
       true},
      {"escaped key names count",
       R"({"\u0062enutzer":"max","token":"t0k","name":"Max M\u00fcller","firma":"Tekta GmbH","geraet":"PC-1"})",
       true},
      {"array of five in field order", R"(["max","t0k","Max M\u00fcller","Tekta GmbH","PC-1"])", true},
      {"surrounding blanks, tabs and line breaks", " \t\r\n{" + fuenf + "}\r\n\t ", true},
      {"depth 128 inside an extra key", "{" + fuenf + ",\"tief\":" + verschachtelt(127) + "}", true},
      {"depth 129 inside an extra key", "{" + fuenf + ",\"tief\":" + verschachtelt(128) + "}", false},
      {"missing geraet", R"({"benutzer":"max","token":"t0k","name":"n","firma":"f"})", false},
      {"a key twice", "{" + fuenf + R"(,"token":"t0k"})", false},
      {"null value", R"({"benutzer":null,"token":"t0k","name":"n","firma":"f","geraet":"g"})", false},
      {"number value", R"({"benutzer":"max","token":7,"name":"n","firma":"f","geraet":"g"})", false},
      {"object value", R"({"benutzer":"max","token":"t","name":{},"firma":"f","geraet":"g"})", false},
      {"four elements", R"(["a","b","c","d"])", false},
      {"six elements", R"(["a","b","c","d","e","f"])", false},
      {"an element that is no string", R"(["a","b","c","d",5])", false},
      {"an element that is an array", R"(["a","b","c","d",["e"]])", false},
      {"trailing text", "{" + fuenf + "} x", false},
      {"a second value", "{" + fuenf + "}{}", false},
      {"a byte-order mark before", "\xef\xbb\xbf{" + fuenf + "}", false},
      {"invalid UTF-8 in a value",
       "{\"benutzer\":\"\xff\",\"token\":\"t\",\"name\":\"n\",\"firma\":\"f\",\"geraet\":\"g\"}", false},
      {"a string", R"("max")", false},
      {"a number", "5", false},
      {"null", "null", false},
      {"empty text", "", false},
      {"blanks only", "  \n", false},
      {"not JSON", "benutzer=max", false},
      {"cut off", "{" + fuenf, false},
  };
  for (const auto& fall : faelle) {
    auto ergebnis = anmeldung_aus_json(fall.text);
    EXPECT_EQ(ergebnis.has_value(), fall.gueltig) << fall.name;
    // Every valid case must decode to the same record, beispiel.
    if (fall.gueltig && ergebnis) {
      EXPECT_EQ(*ergebnis, beispiel) << fall.name;
    }
  }
}

TEST(Anmeldespeicher, SecretsTravelAsUtf16LittleEndianWithoutATerminatingZero) {
  using api::speicher::aus_utf16le;
  using api::speicher::utf16le;
  // The first two characters take one code unit each and the emoji a surrogate pair, so seven
  // UTF-8 bytes become eight bytes.
  EXPECT_EQ(utf16le("A\xc3\xa4\xf0\x9f\x98\x80"), std::string("A\0\xe4\0\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(aus_utf16le(std::string("A\0\xe4\0\x3d\xd8\x00\xde", 8)).value_or("?"),
            "A\xc3\xa4\xf0\x9f\x98\x80");
  // Empty input decodes to an empty string, not to a failure; value_or("?") tells the two apart.
  EXPECT_EQ(aus_utf16le("").value_or("?"), "");
  EXPECT_FALSE(aus_utf16le(std::string("A\0B", 3)));  // odd byte count
  EXPECT_FALSE(
      aus_utf16le(std::string("\x3d\xd8"
                              "A\0",
                              4)));                          // high surrogate without its pair
  EXPECT_FALSE(aus_utf16le(std::string("\x00\xde", 2)));     // low surrogate alone
  EXPECT_FALSE(aus_utf16le(std::string("A\0\x3d\xd8", 4)));  // high surrogate at the end
  // Encoding replaces invalid UTF-8 instead of rejecting it, while decoding rejects broken UTF-16.
  EXPECT_EQ(utf16le("\xff"
                    "A"),
            std::string("\xfd\xff"
                        "A\0",
                        4));  // invalid UTF-8 becomes U+FFFD
}

// The limit counts UTF-16 code units, not bytes: 1280 units pass and 1281 fail. The message's 2560
// is twice 1280, because each unit takes two bytes.
TEST(Anmeldespeicher, TheLimitIs1280CodeUnitsAndTheDescriptionsAreTheStoresOwn) {
  using api::speicher::zu_lang;
  EXPECT_FALSE(zu_lang(std::string(1280, 'a')));
  EXPECT_EQ(zu_lang(std::string(1281, 'a')).value_or(""),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // One emoji is four UTF-8 bytes but two UTF-16 code units.
  std::string emoji;
  // 640 emoji make 2560 UTF-8 bytes but exactly 1280 code units, so they pass; one more 'a' gives
  // 1281 and fails.
  for (int i = 0; i < 640; ++i) emoji += "\xf0\x9f\x98\x80";
  EXPECT_FALSE(zu_lang(emoji));
  EXPECT_TRUE(zu_lang(emoji + "a"));

  using api::speicher::windows_beschreibung;
  // Known codes get their own wording and unknown ones a generic "error code N" text. Among those
  // shown, only 1312 counts as the store being unreachable; the rest read as failures.
  EXPECT_EQ(windows_beschreibung(1168), "No matching entry found in secure storage");
  EXPECT_EQ(windows_beschreibung(1312),
            "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(windows_beschreibung(87), "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER");
  EXPECT_EQ(windows_beschreibung(1004), "Platform secure storage failure: Windows ERROR_INVALID_FLAGS");
  EXPECT_EQ(windows_beschreibung(2202), "Platform secure storage failure: Windows ERROR_BAD_USERNAME");
  EXPECT_EQ(windows_beschreibung(5), "Platform secure storage failure: Windows error code 5");
}
