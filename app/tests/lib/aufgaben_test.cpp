// The task runtime: blocking work does not hold a worker, failures become texts.

#include "lib/aufgaben.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "support/hilfen.h"

namespace {

using namespace std::chrono_literals;

// Arrivals are counted and awaited with a bound, so that a fault fails the test instead of hanging it.
// Not std::latch: the Windows build's library can miss its last arrival.
nimbo::Aufgabe warten_auf_gemeinsamen_riegel(nimbo::Laufzeit& lz, std::atomic<int>& angekommen,
                                             std::promise<int>& fertig, int wert) {
  // Both pieces of blocking work must be running at once; with one worker that holds only if awaiting
  // left the worker free for the second task.
  auto arbeit = lz.blockierend([&angekommen, wert] {
    ++angekommen;
    return testhilfe::warte_bis([&] { return angekommen.load() >= 2; }, 30s) ? wert * 2 : -1;
  });
  auto r = co_await arbeit;
  fertig.set_value(r ? *r : -1);
}

TEST(Aufgaben, BlockierendeArbeitHaeltKeinenArbeiter) {
  // Declared before the runtime, so that they outlive work still running when a check fails.
  std::atomic<int> angekommen{0};
  std::promise<int> a, b;
  nimbo::Laufzeit lz(1);
  lz.starten(warten_auf_gemeinsamen_riegel(lz, angekommen, a, 1));
  lz.starten(warten_auf_gemeinsamen_riegel(lz, angekommen, b, 20));
  auto fa = a.get_future(), fb = b.get_future();
  ASSERT_EQ(fa.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(fa.get(), 2);
  EXPECT_EQ(fb.get(), 40);
}

nimbo::Aufgabe wirft_in_der_arbeit(nimbo::Laufzeit& lz, std::promise<std::string>& text) {
  auto wirft = lz.blockierend([]() -> int { throw std::runtime_error("Platte voll"); });
  auto r = co_await wirft;
  text.set_value(r ? "kein Fehler" : r.error());
  // Void work that throws as well.
  auto wirft_leer = lz.blockierend([] { throw 42; });
  auto v = co_await wirft_leer;
  if (v) throw std::logic_error("nicht erwartet");
  throw std::runtime_error("zuletzt: " + v.error());
}

TEST(Aufgaben, AusnahmenWerdenZumText) {
  std::promise<std::string> text, entwichen;
  nimbo::Laufzeit lz;
  lz.starten(wirft_in_der_arbeit(lz, text), [&](std::string t) { entwichen.set_value(std::move(t)); });
  auto ft = text.get_future(), fe = entwichen.get_future();
  ASSERT_EQ(ft.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ft.get(), "Aufgabe fehlgeschlagen: Platte voll");
  ASSERT_EQ(fe.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(fe.get(), "Aufgabe fehlgeschlagen: zuletzt: Aufgabe fehlgeschlagen");
}

nimbo::Aufgabe zaehlt(nimbo::Laufzeit& lz, std::atomic<int>& n) {
  // Owned captures across the suspension: a text that must survive to the end exactly once.
  auto arbeit = lz.blockierend([text = std::string(100, 'x')] {
    std::this_thread::sleep_for(20ms);
    return text.size();
  });
  auto r = co_await arbeit;
  if (!r || *r != 100) throw std::logic_error("falsch");
  ++n;
}

TEST(Aufgaben, VieleAufgabenZugleich) {
  std::atomic<int> n{0};
  nimbo::Laufzeit lz(2, 4);
  for (int i = 0; i < 50; ++i) lz.starten(zaehlt(lz, n));
  ASSERT_TRUE(testhilfe::warte_bis([&] { return n.load() == 50; }, 60s));
  EXPECT_EQ(n.load(), 50);
}

}  // namespace
