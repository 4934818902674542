// The one Base64 encoder against the vectors of RFC 4648 and the alphabet's last two characters.

#include "basis/base64.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// The URL form replaces '+' and '/' with '-' and '_' and drops the '=' padding. The s suffix keeps
// the NUL bytes in the literal.
TEST(Base64, StandardAndUrlFormsOfTheSameBytes) {
  struct Fall {
    std::string bytes;
    std::string standard;
    std::string url;
  };
  const Fall faelle[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\0\0\0\xff"s, "AAAA/w==", "AAAA_w"},
      {"nimbodrive:geheim", "bmltYm9kcml2ZTpnZWhlaW0=", "bmltYm9kcml2ZTpnZWhlaW0"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(basis::base64(f.bytes), f.standard) << f.standard;
    EXPECT_EQ(basis::base64_url(f.bytes), f.url) << f.standard;
  }
}

}  // namespace
