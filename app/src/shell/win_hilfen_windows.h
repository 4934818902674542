#pragma once
// Small Win32 helpers of the Windows shell: text conversion, the system's error text and one owner
// type per handle kind.

#include <windows.h>

#include "lib/utf16_windows.h"

#include <string>
#include <string_view>
#include <utility>

namespace shell::win {

using utf16::breit;
using utf16::schmal;

// The system's message for the code followed by " (os error N)".
std::string os_fehler(DWORD code);
inline std::string letzter_os_fehler() { return os_fehler(GetLastError()); }

// Owns one handle; no copies, moves hand the handle over.
template <typename T, auto Schliessen, auto Leer = T{}>
class Besitz {
 public:
  Besitz() = default;
  explicit Besitz(T wert) : wert_(wert) {}
  ~Besitz() { freigeben(); }
  Besitz(const Besitz&) = delete;
  Besitz& operator=(const Besitz&) = delete;
  Besitz(Besitz&& anderer) noexcept : wert_(std::exchange(anderer.wert_, Leer)) {}
  Besitz& operator=(Besitz&& anderer) noexcept {
    if (this != &anderer) {
      freigeben();
      wert_ = std::exchange(anderer.wert_, Leer);
    }
    return *this;
  }
  T get() const { return wert_; }
  explicit operator bool() const { return wert_ != Leer; }
  T loslassen() { return std::exchange(wert_, Leer); }

 private:
  void freigeben() {
    if (wert_ != Leer) Schliessen(std::exchange(wert_, Leer));
  }
  T wert_ = Leer;
};

inline void handle_schliessen(HANDLE h) { CloseHandle(h); }
inline void icon_zerstoeren(HICON h) { DestroyIcon(h); }
inline void menu_zerstoeren(HMENU h) { DestroyMenu(h); }
inline void fenster_zerstoeren(HWND h) { DestroyWindow(h); }
inline void objekt_loeschen(HBITMAP h) { DeleteObject(h); }

using Handle = Besitz<HANDLE, handle_schliessen>;
using Icon = Besitz<HICON, icon_zerstoeren>;
using Menu = Besitz<HMENU, menu_zerstoeren>;
using FensterGriff = Besitz<HWND, fenster_zerstoeren>;
using Bitmap = Besitz<HBITMAP, objekt_loeschen>;

}  // namespace shell::win
