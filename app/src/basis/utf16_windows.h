/*
 * Converts between UTF-8 strings and Windows wide strings in two calls: a size query first, then
 * the conversion into a buffer of exactly that length.
 */
#pragma once
// UTF-8 ⇄ UTF-16 for the Windows calls, one place for every module.

#include <windows.h>

#include <string>
#include <string_view>

namespace utf16 {

inline std::wstring breit(std::string_view text) {
  // Empty input returns at once without calling the API.
  if (text.empty()) return {};
  // With a null buffer the call returns the needed length, and with an explicit input length no
  // terminating null is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring aus(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), aus.data(), n);
  return aus;
}

// Unpaired surrogates become U+FFFD.
inline std::string schmal(std::wstring_view text) {
  if (text.empty()) return {};
  // The same two-step pattern applies here, with the length in bytes.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string aus(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), aus.data(), n, nullptr,
                      nullptr);
  return aus;
}

}  // namespace utf16
