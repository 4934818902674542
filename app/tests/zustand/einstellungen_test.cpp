// The settings file: the reading rules and the writer.

#include "zustand/einstellungen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/hilfen.h"

// Each text must give the same result from einstellungen_aus_text and from einstellungen_lesen on
// a file holding that text.
TEST(Einstellungen, TheReadingRulesJudgeTheWholeFile) {
  struct Fall {
    const char* name;
    std::string text;
    std::optional<char> erwartet;
  };
  // A letter results only when the entire text is a single JSON object whose "buchstabe" member is
  // a string beginning with A–Z. Only the first character counts, so "QR" gives 'Q'. Leftover
  // text, a byte-order mark or any other type gives nullopt.
  const std::vector<Fall> faelle = {
      {"written form", R"({"buchstabe":"Q"})", 'Q'},
      {"two letters give the first", R"({"buchstabe":"QR"})", 'Q'},
      {"a further member", R"({"andere":[1,{"x":null}],"buchstabe":"Z"})", 'Z'},
      {"blanks and line breaks around", " \r\n\t{ \"buchstabe\" : \"A\" }\n", 'A'},
      {"non-ASCII after the letter", "{\"buchstabe\":\"M\xc3\xbc\"}", 'M'},
      {"lower case", R"({"buchstabe":"q"})", std::nullopt},
      {"a digit", R"({"buchstabe":"1"})", std::nullopt},
      {"non-ASCII first", "{\"buchstabe\":\"\xc3\x84\"}", std::nullopt},
      {"empty string", R"({"buchstabe":""})", std::nullopt},
      {"a number", R"({"buchstabe":5})", std::nullopt},
      {"null", R"({"buchstabe":null})", std::nullopt},
      {"missing member", R"({"letter":"Q"})", std::nullopt},
      {"an array", R"(["Q"])", std::nullopt},
      {"a bare string", R"("Q")", std::nullopt},
      {"blanks only", "   \n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"object and further text", R"({"buchstabe":"Q"} x)", std::nullopt},
      {"two objects", R"({"buchstabe":"Q"}{})", std::nullopt},
      {"byte-order mark", "\xef\xbb\xbf{\"buchstabe\":\"Q\"}", std::nullopt},
      {"cut off", R"({"buchstabe":"Q")", std::nullopt},
      {"not JSON", "buchstabe=Q", std::nullopt},
  };
  testhilfe::TempOrdner ordner;
  for (const auto& fall : faelle) {
    EXPECT_EQ(nimbo::einstellungen_aus_text(fall.text), fall.erwartet) << fall.name;
    // The same file is overwritten for each case, so no earlier case can affect the read.
    testhilfe::datei_schreiben(ordner / "einstellungen.json", fall.text);
    EXPECT_EQ(nimbo::einstellungen_lesen(ordner / "einstellungen.json"), fall.erwartet) << fall.name;
  }
  EXPECT_EQ(nimbo::einstellungen_lesen(ordner / "fehlt.json"), std::nullopt);
  // A directory path cannot be read as a file, and this must also give nullopt rather than an
  // error.
  EXPECT_EQ(nimbo::einstellungen_lesen(ordner.pfad()), std::nullopt);  // a folder is unreadable
}

// 17 is the exact length of {"buchstabe":"Q"}, so no newline or blanks are written.
TEST(Einstellungen, SavingWritesExactlyTheSeventeenBytesCreatesTheFoldersAndDropsOtherMembers) {
  testhilfe::TempOrdner ordner;
  // The two missing parent folders must be created by einstellungen_speichern itself.
  const auto pfad = ordner.pfad() / "de.nbm.drive" / "tief" / "einstellungen.json";
  nimbo::einstellungen_speichern(pfad, 'Q');
  EXPECT_EQ(testhilfe::datei_lesen(pfad), R"({"buchstabe":"Q"})");
  EXPECT_EQ(std::filesystem::file_size(pfad), 17u);
  // Saving a second time replaces the file's content instead of appending to it.
  nimbo::einstellungen_speichern(pfad, 'Q');
  EXPECT_EQ(testhilfe::datei_lesen(pfad), R"({"buchstabe":"Q"})");
  EXPECT_EQ(nimbo::einstellungen_lesen(pfad), 'Q');

  // Any other members in the file are not kept: the next save writes only the letter.
  testhilfe::datei_schreiben(pfad, R"({"buchstabe":"Q","fenster":{"x":1},"alt":"lang und l\u00e4nger"})");
  nimbo::einstellungen_speichern(pfad, 'D');
  EXPECT_EQ(testhilfe::datei_lesen(pfad), R"({"buchstabe":"D"})");
}

TEST(Einstellungen, AFailedSaveReportsNothingAndLeavesNoFile) {
  testhilfe::TempOrdner ordner;
  // The parent is a file: neither the folder nor the settings file can be made.
  testhilfe::datei_schreiben(ordner / "datei", "x");
  const auto pfad = ordner.pfad() / "datei" / "einstellungen.json";
  // A failed save must not throw. The caller gets no error at all.
  EXPECT_NO_THROW(nimbo::einstellungen_speichern(pfad, 'Q'));
  EXPECT_FALSE(std::filesystem::exists(pfad));
  // The file that blocks the path stays unchanged.
  EXPECT_EQ(testhilfe::datei_lesen(ordner / "datei"), "x");
}
