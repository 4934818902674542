/*
 * Both alphabets share one encoding routine. Each three input bytes become four characters, and a
 * last group of one or two bytes becomes two or three characters, padded with '=' only in the
 * standard form.
 */
#include "basis/base64.h"

#include <cstdint>

namespace basis {

namespace {

std::string kodieren(std::string_view bytes, const char* alphabet, bool auffuellen) {
  std::string aus;
  aus.reserve((bytes.size() + 2) / 3 * 4);
  auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  // Each 24-bit group n is cut into four 6-bit indices: "Man" (0x4D616E) gives 19, 22, 5, 46,
  // which is "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    aus += alphabet[n >> 18 & 63];
    aus += alphabet[n >> 12 & 63];
    aus += alphabet[n >> 6 & 63];
    aus += alphabet[n & 63];
  }
  // A one-byte rest gives two characters plus "==", and a two-byte rest gives three characters
  // plus "="; the unused low bits of n stay zero.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    aus += alphabet[n >> 18 & 63];
    aus += alphabet[n >> 12 & 63];
    if (rest == 2) aus += alphabet[n >> 6 & 63];
    if (auffuellen) aus.append(3 - rest, '=');
  }
  return aus;
}

}  // namespace

std::string base64(std::string_view bytes) {
  return kodieren(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64_url(std::string_view bytes) {
  return kodieren(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

}  // namespace basis
