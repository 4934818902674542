// Work for the main loop from other threads, before and after the loop's end (GLib's default context, no
// display needed).

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/gtk_app_linux.h"

namespace {

struct Gelaufen {
  std::atomic<int> mal{0};
  std::atomic<bool> im_hauptfaden{true};
};

// Queues a note of where the work ran from a thread of its own and waits for that thread.
void aus_einem_faden(const std::shared_ptr<Gelaufen>& g, std::thread::id haupt,
                     GMainLoop* beenden = nullptr) {
  std::thread([g, haupt, beenden] {
    shell::gtk::im_hauptthread([g, haupt, beenden] {
      if (std::this_thread::get_id() != haupt) g->im_hauptfaden = false;
      ++g->mal;
      if (beenden) g_main_loop_quit(beenden);
    });
  }).join();
}

TEST(AppLinux, ArbeitFuerDieHauptschleifeLaeuftNurAufDemHauptfadenAuchNachIhremEnde) {
  const auto haupt = std::this_thread::get_id();
  auto* schleife = g_main_loop_new(nullptr, FALSE);

  // While the loop runs: work from the main thread runs at once, work from a thread on the main thread.
  struct Waehrend {
    std::shared_ptr<Gelaufen> aus_faden = std::make_shared<Gelaufen>();
    int sofort = 0;
    std::thread::id haupt;
    GMainLoop* schleife;
  } waehrend;
  waehrend.haupt = haupt;
  waehrend.schleife = schleife;
  g_idle_add(
      +[](gpointer d) -> gboolean {
        auto& w = *static_cast<Waehrend*>(d);
        shell::gtk::im_hauptthread([&w] { ++w.sofort; });
        aus_einem_faden(w.aus_faden, w.haupt, w.schleife);
        return G_SOURCE_REMOVE;
      },
      &waehrend);
  g_main_loop_run(schleife);
  EXPECT_EQ(waehrend.sofort, 1);
  EXPECT_EQ(waehrend.aus_faden->mal, 1);
  EXPECT_TRUE(waehrend.aus_faden->im_hauptfaden);

  // The loop has ended: work from a thread does not run on that thread, and not at all meanwhile.
  auto danach = std::make_shared<Gelaufen>();
  aus_einem_faden(danach, haupt);
  EXPECT_EQ(danach->mal, 0);
  EXPECT_TRUE(danach->im_hauptfaden);
  // It was queued for the loop: should the main thread turn the loop again, it runs there.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(danach->mal, 1);
  EXPECT_TRUE(danach->im_hauptfaden);
  g_main_loop_unref(schleife);
}

}  // namespace
