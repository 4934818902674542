#pragma once
// Small Win32 helpers of the Windows shell: text conversion, the system's error text and one owner
// type per handle kind.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "basis/besitz.h"
#include "basis/griff_windows.h"
#include "basis/os_fehler.h"
#include "basis/utf16_windows.h"

namespace shell::win {

using utf16::breit;
using utf16::schmal;

// The system's message for the code followed by " (os error N)".
inline std::string os_fehler(DWORD code) { return basis::os_fehler(code); }
inline std::string letzter_os_fehler() { return os_fehler(GetLastError()); }

using basis::Besitz;

inline void icon_zerstoeren(HICON h) { DestroyIcon(h); }
inline void menu_zerstoeren(HMENU h) { DestroyMenu(h); }
inline void fenster_zerstoeren(HWND h) { DestroyWindow(h); }
inline void objekt_loeschen(HBITMAP h) { DeleteObject(h); }

using Handle = basis::Griff;
using Icon = Besitz<HICON, icon_zerstoeren>;
using Menu = Besitz<HMENU, menu_zerstoeren>;
using FensterGriff = Besitz<HWND, fenster_zerstoeren>;
using Bitmap = Besitz<HBITMAP, objekt_loeschen>;

}  // namespace shell::win
