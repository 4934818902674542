#include <windows.h>

#include <string>

#include "api/dienst.h"

namespace api {

std::string geraetename() {
  constexpr const char* ersatz = "Windows-PC";
  DWORD laenge = GetEnvironmentVariableW(L"COMPUTERNAME", nullptr, 0);
  // The size asked for counts the closing zero, so even an empty value gives 1; 0 means unset.
  if (laenge == 0) return ersatz;
  std::wstring breit(laenge, L'\0');
  laenge = GetEnvironmentVariableW(L"COMPUTERNAME", breit.data(), laenge);
  if (laenge == 0) return std::string();      // set but empty: sent empty
  if (laenge >= breit.size()) return ersatz;  // changed between the two calls
  breit.resize(laenge);
  // A lone surrogate is not valid Unicode: the conversion refuses it.
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, breit.data(), static_cast<int>(breit.size()),
                                  nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return ersatz;
  std::string aus(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, breit.data(), static_cast<int>(breit.size()), aus.data(),
                      bytes, nullptr, nullptr);
  return aus;
}

}  // namespace api
