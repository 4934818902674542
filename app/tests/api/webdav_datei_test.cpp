// The reading of the share's PROPFIND answer (Depth 0) on one file, which decides whether the cache check
// may send a file again.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/dienst.h"

namespace {

using Art = api::DateiStand::Art;

TEST(DateiStand, ReadsSizeDateAndFolderFromAnyPrefix) {
  struct Fall {
    std::string koerper;
    Art art;
    bool ordner;
    std::optional<std::uint64_t> groesse;
    std::optional<std::int64_t> geaendert;
  };
  const Fall faelle[] = {
      {R"(<D:multistatus xmlns:D="DAV:"><D:response><D:propstat><D:prop><D:getcontentlength>2097169</D:getcontentlength>)"
       R"(<D:getlastmodified>Mon, 05 Jan 2026 10:00:00 GMT</D:getlastmodified><D:resourcetype></D:resourcetype>)"
       R"(</D:prop></D:propstat></D:response></D:multistatus>)",
       Art::vorhanden, false, 2097169, 1767607200},
      // Apache's own prefixes and a folder; no prefix at all.
      {R"(<D:response xmlns:lp1="DAV:"><lp1:resourcetype><D:collection/></lp1:resourcetype>)"
       R"(<lp1:getlastmodified>Thu, 01 Jan 1970 00:00:00 GMT</lp1:getlastmodified></D:response>)",
       Art::vorhanden, true, std::nullopt, 0},
      {"<response><getcontentlength xmlns=\"DAV:\"> 12 </getcontentlength></response>", Art::vorhanden, false,
       12, std::nullopt},
      // Values that cannot be read are absent, never guessed.
      {"<D:response><D:getcontentlength>-1</D:getcontentlength><D:getlastmodified>Mon, 31 Feb 2026 10:00:00 "
       "GMT</D:getlastmodified></D:response>",
       Art::vorhanden, false, std::nullopt, std::nullopt},
      {"<D:response><D:getcontentlength>99999999999999999999</D:getcontentlength><D:getlastmodified>"
       "2026-01-05T10:00:00Z</D:getlastmodified></D:response>",
       Art::vorhanden, false, std::nullopt, std::nullopt},
      {"<D:response><D:getcontentlength/><D:getcontentlengthx>5</D:getcontentlengthx></D:response>",
       Art::vorhanden, false, std::nullopt, std::nullopt},
      // Without a response element nothing is known.
      {"", Art::unklar, false, std::nullopt, std::nullopt},
      {"<html>getcontentlength>5<</html>", Art::unklar, false, std::nullopt, std::nullopt},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.koerper);
    const auto stand = api::datei_stand_lesen(fall.koerper);
    EXPECT_EQ(stand.art, fall.art);
    EXPECT_EQ(stand.ordner, fall.ordner);
    EXPECT_EQ(stand.groesse, fall.groesse);
    EXPECT_EQ(stand.geaendert, fall.geaendert);
  }
}

}  // namespace
