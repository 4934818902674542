// A process's command line as /proc lists it: each argument ends in a NUL, an empty one is kept.

#include "basis/befehlszeile_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hilfen.h"

namespace {

using namespace std::string_literals;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// An argument without a closing NUL is still taken. An empty file gives no arguments, and so does
// a missing file instead of an error.
TEST(Befehlszeile, EachArgumentEndsInANulAndAnEmptyOneIsKept) {
  testhilfe::TempOrdner tmp;
  const struct {
    std::string inhalt;
    std::vector<std::string> erwartet;
  } faelle[] = {
      {"prog\0--minimized\0"s, {"prog", "--minimized"}},
      {"prog\0\0mit blank\0\xc3\xbc\0"s, {"prog", "", "mit blank", "\xc3\xbc"}},
      {"prog\0ohne ende"s, {"prog", "ohne ende"}},
      {"", {}},
  };
  for (const auto& f : faelle) {
    testhilfe::datei_schreiben(tmp / "cmdline", f.inhalt);
    EXPECT_EQ(basis::befehlszeile(tmp / "cmdline"), f.erwartet);
  }
  EXPECT_THAT(basis::befehlszeile(tmp / "fehlt"), IsEmpty());
}

TEST(Befehlszeile, ByDefaultThisProcesssOwn) {
  const auto eigene = basis::befehlszeile();
  ASSERT_FALSE(eigene.empty());
  // The first argument is the program path, which ends in the name of this test binary.
  EXPECT_THAT(eigene[0], EndsWith("basis_befehlszeile_linux_test"));
}

}  // namespace
