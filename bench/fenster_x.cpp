// What the bench does with a window from outside, as a window manager or a person would:
//
//   nimbo-bench-x schliessen TITEL
//       asks every top-level window titled TITEL to close (WM_DELETE_WINDOW, as the title-bar button)
//   nimbo-bench-x erste-anzeige TITEL PROGRAMM [ARGUMENTE...]
//       starts PROGRAMM (a second start), watches the window titled TITEL and prints, in milliseconds
//       from the start, when PROGRAMM ended, when the window was mapped and when it first showed the
//       picture it finally settles on: "uebergeben <ms> gezeigt <ms> bild <ms>". The picture counts as
//       settled once it has something on it and stays unchanged for a while.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Unchanged this long: the page has settled.
constexpr auto ruhe = 1500ms;
// The whole watch ends after this, settled or not.
constexpr auto frist = 20s;
constexpr auto takt = 4ms;

std::string titel_von(Display* d, Window w) {
  XTextProperty p{};
  std::string t;
  if (XGetWMName(d, w, &p) && p.value) {
    t.assign(reinterpret_cast<char*>(p.value), p.nitems);
    XFree(p.value);
  }
  return t;
}

std::vector<Window> fenster_mit_titel(Display* d, const std::string& titel) {
  Window wurzel, eltern, *kinder = nullptr;
  unsigned n = 0;
  std::vector<Window> treffer;
  if (!XQueryTree(d, DefaultRootWindow(d), &wurzel, &eltern, &kinder, &n)) return treffer;
  for (unsigned i = 0; i < n; ++i)
    if (titel_von(d, kinder[i]) == titel) treffer.push_back(kinder[i]);
  if (kinder) XFree(kinder);
  return treffer;
}

bool sichtbar(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

int schliessen(Display* d, const std::string& titel) {
  Atom protokolle = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom loeschen = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int gesendet = 0;
  for (Window w : fenster_mit_titel(d, titel)) {
    if (!sichtbar(d, w)) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protokolle;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(loeschen);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    ++gesendet;
  }
  XSync(d, False);
  if (gesendet == 0) std::fprintf(stderr, "nimbo-bench-x: kein sichtbares Fenster \"%s\"\n", titel.c_str());
  return gesendet > 0 ? 0 : 1;
}

// A window that shows nothing but its background is one colour throughout.
bool einfarbig(XImage* bild) {
  const unsigned long erstes = XGetPixel(bild, 0, 0);
  for (int y = 0; y < bild->height; y += 2)
    for (int x = 0; x < bild->width; x += 2)
      if (XGetPixel(bild, x, y) != erstes) return false;
  return true;
}

// FNV-1a over the picture's pixels: equal pictures, equal sums.
std::uint64_t pruefsumme(XImage* bild) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < bild->height; ++y) {
    const auto* zeile =
        reinterpret_cast<const unsigned char*>(bild->data) + std::size_t(y) * bild->bytes_per_line;
    for (int i = 0; i < bild->width * (bild->bits_per_pixel / 8); ++i) h = (h ^ zeile[i]) * 1099511628211ull;
  }
  return h;
}

// The viewable window titled so, if there is one. GTK makes the X window only when it is first shown.
std::optional<Window> sichtbares(Display* d, const std::string& titel) {
  for (Window w : fenster_mit_titel(d, titel))
    if (sichtbar(d, w)) return w;
  return std::nullopt;
}

// The last picture as a PPM, for a person to look at what was measured.
void ppm_schreiben(XImage* bild, const char* ziel) {
  FILE* f = std::fopen(ziel, "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", bild->width, bild->height);
  for (int y = 0; y < bild->height; ++y)
    for (int x = 0; x < bild->width; ++x) {
      unsigned long p = XGetPixel(bild, x, y);
      unsigned char rgb[3] = {static_cast<unsigned char>((p & bild->red_mask) >> 16),
                              static_cast<unsigned char>((p & bild->green_mask) >> 8),
                              static_cast<unsigned char>(p & bild->blue_mask)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
}

int erste_anzeige(Display* d, const std::string& titel, char** programm) {
  if (sichtbares(d, titel)) {
    std::fprintf(stderr, "nimbo-bench-x: \"%s\" ist schon sichtbar\n", titel.c_str());
    return 1;
  }
  const auto start = Uhr::now();
  pid_t kind = 0;
  if (posix_spawn(&kind, programm[0], nullptr, nullptr, programm, environ) != 0) {
    std::perror("nimbo-bench-x: posix_spawn");
    return 1;
  }
  auto ms = [&](Uhr::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };

  std::optional<Uhr::time_point> gezeigt, uebergeben;
  Window w = 0;
  int status = 0;
  struct Stand {
    Uhr::time_point zeit;
    std::uint64_t summe;
    bool inhalt;
  };
  std::vector<Stand> staende;
  while (Uhr::now() - start < frist) {
    // The second start ends once the running instance has its message, right before that one shows the
    // window: the nearest point to fenster_zeigen that can be seen from outside.
    if (!uebergeben && waitpid(kind, &status, WNOHANG) == kind) uebergeben = Uhr::now();
    if (!gezeigt) {
      if (auto f = sichtbares(d, titel)) {
        w = *f;
        gezeigt = Uhr::now();
      }
    } else {
      XWindowAttributes a{};
      XGetWindowAttributes(d, w, &a);
      if (XImage* bild = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
        auto jetzt = Uhr::now();
        // Only a picture with something on it can be the filled-in page; a bare window never settles it.
        const bool inhalt = !einfarbig(bild);
        auto s = pruefsumme(bild);
        XDestroyImage(bild);
        if (staende.empty() || staende.back().summe != s) staende.push_back({jetzt, s, inhalt});
        if (staende.back().inhalt && jetzt - staende.back().zeit >= ruhe) break;
      }
    }
    std::this_thread::sleep_for(takt);
  }
  if (!uebergeben) {
    waitpid(kind, &status, 0);
    uebergeben = Uhr::now();
  }
  if (const char* ziel = std::getenv("NIMBO_BENCH_BILD"); ziel && *ziel && gezeigt) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    if (XImage* bild = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
      ppm_schreiben(bild, ziel);
      XDestroyImage(bild);
    }
  }
  if (!gezeigt || staende.empty()) {
    std::fprintf(stderr, "nimbo-bench-x: \"%s\" wurde nicht gezeigt\n", titel.c_str());
    return 1;
  }
  if (!staende.back().inhalt || Uhr::now() - staende.back().zeit < ruhe) {
    std::fprintf(stderr, "nimbo-bench-x: \"%s\" kam nicht zur Ruhe\n", titel.c_str());
    return 1;
  }
  // The settled picture's first appearance: the first state whose sum equals the last one.
  auto endsumme = staende.back().summe;
  Uhr::time_point bild = staende.back().zeit;
  for (const auto& s : staende)
    if (s.summe == endsumme) {
      bild = s.zeit;
      break;
    }
  std::printf("uebergeben %.1f gezeigt %.1f bild %.1f\n", ms(*uebergeben), ms(*gezeigt), ms(bild));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Aufruf: nimbo-bench-x schliessen TITEL | erste-anzeige TITEL PROGRAMM...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  // A window that goes away between two requests is no reason to end: its picture is simply missing.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  if (!d) {
    std::fprintf(stderr, "nimbo-bench-x: keine Anzeige\n");
    return 1;
  }
  std::string befehl = argv[1];
  int code = 2;
  if (befehl == "schliessen")
    code = schliessen(d, argv[2]);
  else if (befehl == "erste-anzeige" && argc >= 4)
    code = erste_anzeige(d, argv[2], argv + 3);
  XCloseDisplay(d);
  return code;
}
