#pragma once
// The login store's behaviour against the real store of the platform: included by exactly one test
// file per platform, which defines the raw access below with the platform's own tools (CredWriteW /
// CredReadW under Wine, secret-tool against gnome-keyring on Linux), independent of the code under
// test.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/anmeldespeicher.h"
#include "api/anmeldung.h"

namespace roh {
// The secret of the entry for `dienst` with user "geraet", as text; none when there is no entry.
std::optional<std::string> lesen(const std::string& dienst);
void schreiben(const std::string& dienst, const std::string& text);
void loeschen(const std::string& dienst);
}  // namespace roh

// Named, not anonymous: the test classes derive from the fixture.
namespace speicherfall {

const std::string aktuell = "NimboDrive";
const std::string alt = "Nimbo Drive";
const api::Anmeldung max_m{"max", "t0k\"en", "Max M\xc3\xbcller", "Tekta GmbH", "PC-\xe2\x82\xac"};

class Anmeldespeicher : public testing::Test {
 protected:
  void SetUp() override {
    roh::loeschen(aktuell);
    roh::loeschen(alt);
  }
  void TearDown() override {
    roh::loeschen(aktuell);
    roh::loeschen(alt);
  }
};

// An array text whose object form is longer than the store takes: the save under the current name
// is refused before any system call, while the older entry can hold it.
std::string array_ueber_der_grenze() {
  const std::string lang(1240, 'x');
  return R"([")" + lang + R"(","t","n","f","g"])";
}

}  // namespace speicherfall

using speicherfall::aktuell;
using speicherfall::alt;
using speicherfall::Anmeldespeicher;
using speicherfall::array_ueber_der_grenze;
using speicherfall::max_m;

TEST_F(Anmeldespeicher, SavedRecordsLoadBackAndDeletingRemovesBothNames) {
  EXPECT_FALSE(api::anmeldung_laden());
  EXPECT_FALSE(roh::lesen(aktuell));
  EXPECT_FALSE(roh::lesen(alt));

  for (const api::Anmeldung& a : {max_m, api::Anmeldung{}}) {
    ASSERT_TRUE(api::anmeldung_speichern(a));
    EXPECT_EQ(roh::lesen(aktuell).value_or("?"), api::anmeldung_json(a));
    EXPECT_EQ(api::anmeldung_laden(), a);
  }
  roh::schreiben(alt, api::anmeldung_json(max_m));
  api::anmeldung_loeschen();
  EXPECT_FALSE(roh::lesen(aktuell));
  EXPECT_FALSE(roh::lesen(alt));
  api::anmeldung_loeschen();  // nothing there: no effect, no error
  EXPECT_FALSE(api::anmeldung_laden());
}

TEST_F(Anmeldespeicher, AnOlderEntryMovesToTheCurrentNameOnce) {
  roh::schreiben(alt, api::anmeldung_json(max_m));
  EXPECT_EQ(api::anmeldung_laden(), max_m);
  EXPECT_EQ(roh::lesen(aktuell).value_or("?"), api::anmeldung_json(max_m));
  EXPECT_FALSE(roh::lesen(alt));
  EXPECT_EQ(api::anmeldung_laden(), max_m);
}

TEST_F(Anmeldespeicher, AnInvalidCurrentEntryIsReplacedByAValidOlderOne) {
  roh::schreiben(aktuell, R"({"benutzer":"kaputt"})");
  roh::schreiben(alt, R"(["max","t0k\"en","Max M\u00fcller","Tekta GmbH","PC-)"
                      "\xe2\x82\xac"
                      R"("])");
  EXPECT_EQ(api::anmeldung_laden(), max_m);
  EXPECT_EQ(roh::lesen(aktuell).value_or("?"), api::anmeldung_json(max_m));
  EXPECT_FALSE(roh::lesen(alt));
}

TEST_F(Anmeldespeicher, WhenTheMoveCannotBeWrittenTheRecordIsStillGivenAndTheOlderEntryStays) {
  const std::string text = array_ueber_der_grenze();
  roh::schreiben(alt, text);
  for (int start = 0; start < 2; ++start) {
    auto geladen = api::anmeldung_laden();
    ASSERT_TRUE(geladen);
    EXPECT_EQ(geladen->benutzer, std::string(1240, 'x'));
    EXPECT_FALSE(roh::lesen(aktuell));
    EXPECT_EQ(roh::lesen(alt).value_or("?"), text);
  }
}

TEST_F(Anmeldespeicher, InvalidCurrentEntriesGiveNoRecordAndStayUntouched) {
  for (const std::string text :
       {R"({"benutzer":"m","token":"t","name":"n","firma":"f"})",
        R"({"benutzer":"m","token":"t","name":"n","firma":"f","geraet":"g","token":"t"})",
        R"({"benutzer":"m","token":1,"name":"n","firma":"f","geraet":"g"})", "kein JSON", ""}) {
    roh::schreiben(aktuell, text);
    EXPECT_FALSE(api::anmeldung_laden()) << text;
    EXPECT_EQ(roh::lesen(aktuell).value_or("?"), text);
  }
}

TEST_F(Anmeldespeicher, ExtraKeysAndTheArrayFormAreReadAndTheNextSaveWritesOnlyTheFiveKeys) {
  roh::schreiben(aktuell,
                 R"({"alt":{"x":[1,2]},"geraet":"g","firma":"f","name":"n","token":"t","benutzer":"b"})");
  auto gelesen = api::anmeldung_laden();
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(*gelesen, (api::Anmeldung{"b", "t", "n", "f", "g"}));
  ASSERT_TRUE(api::anmeldung_speichern(*gelesen));
  EXPECT_EQ(roh::lesen(aktuell).value_or("?"),
            R"({"benutzer":"b","token":"t","name":"n","firma":"f","geraet":"g"})");

  roh::schreiben(aktuell, R"(["b","t","n","f","g"])");
  EXPECT_EQ(api::anmeldung_laden(), (api::Anmeldung{"b", "t", "n", "f", "g"}));
}

TEST_F(Anmeldespeicher, ARecordOverTheLimitIsRefusedAndTheStoreStaysAsItWas) {
  ASSERT_TRUE(api::anmeldung_speichern(max_m));
  // Exactly 1,280 units of JSON text fit; one more does not.
  api::Anmeldung grenze{std::string(1280 - api::anmeldung_json({}).size(), 'a'), "", "", "", ""};
  ASSERT_EQ(api::anmeldung_json(grenze).size(), 1280u);
  ASSERT_TRUE(api::anmeldung_speichern(grenze));
  EXPECT_EQ(api::anmeldung_laden(), grenze);

  ASSERT_TRUE(api::anmeldung_speichern(max_m));
  grenze.benutzer += "a";
  auto ergebnis = api::anmeldung_speichern(grenze);
  ASSERT_FALSE(ergebnis);
  EXPECT_EQ(
      ergebnis.error(),
      "Anmeldung konnte nicht gespeichert werden: Attribute 'password encoded as UTF-16' is longer than "
      "platform limit of 2560 chars");
  EXPECT_EQ(roh::lesen(aktuell).value_or("?"), api::anmeldung_json(max_m));
}
