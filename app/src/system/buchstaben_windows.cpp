// Drive letters on Windows: the logical-drive mask and the user's remembered network drives.

#include "system/system.h"
#include "system/windows_hilfen.h"

namespace nimbo::system {

namespace {

bool gueltiges_utf16(const wchar_t* text, DWORD laenge) {
  for (DWORD i = 0; i < laenge; ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= laenge || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The first characters of the key's subkey names; names that cannot be read are skipped.
std::vector<char> netzlaufwerk_buchstaben(HKEY netz) {
  std::vector<char> liste;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // longest key name: 255 characters
    DWORD laenge = 256;
    const LSTATUS code = RegEnumKeyExW(netz, index, name, &laenge, nullptr, nullptr, nullptr, nullptr);
    if (code == ERROR_NO_MORE_ITEMS) break;
    if (code != ERROR_SUCCESS || laenge == 0 || !gueltiges_utf16(name, laenge)) continue;
    const wchar_t erstes = name[0];
    if (erstes >= L'a' && erstes <= L'z')
      liste.push_back(static_cast<char>(erstes - L'a' + 'A'));
    else if (erstes < 0x80)
      liste.push_back(static_cast<char>(erstes));
    else
      liste.push_back('?');  // no letter of ours; it blocks nothing
  }
  return liste;
}

}  // namespace

std::uint32_t laufwerksmaske() { return GetLogicalDrives(); }

std::vector<char> netzlaufwerk_buchstaben() {
  intern::Schluessel netz;
  if (netz.oeffnen(HKEY_CURRENT_USER, L"Network", KEY_READ) != ERROR_SUCCESS) return {};
  return netzlaufwerk_buchstaben(netz.get());
}

std::filesystem::path einhaengepunkt(char buchstabe) { return std::string(1, buchstabe) + ":"; }

}  // namespace nimbo::system
