/*
 * Tests a buffer that holds events sent before the page subscribes to them. For "zustand" only the
 * latest event is held, and for "frage" every event is held in order. The first abonniert call for
 * a name hands over what is held, and from then on senden returns the script for the caller to
 * run. An empty return means the event was held. neue_seite drops all subscriptions, and a name
 * never subscribed keeps at most grenze events.
 */
#include "shell/ereignispuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "shell/bruecke.h"

namespace {

using shell::Json;

// Builds the expected script through the same ereignis_skript the buffer uses, so the results are
// compared as exact strings.
std::string skript(const std::string& name, const Json& nutzlast) {
  return shell::ereignis_skript(name, nutzlast);
}

TEST(Ereignispuffer, VorDemAboHaeltErVomZustandDenLetztenUndVonFrageJedenInReihenfolge) {
  shell::Ereignispuffer p;
  EXPECT_EQ(p.senden("zustand", {{"phase", "verbinde"}}), "");
  EXPECT_EQ(p.senden("frage", "beenden"), "");
  EXPECT_EQ(p.senden("zustand", {{"phase", "verbunden"}}), "");
  EXPECT_EQ(p.senden("frage", "abmelden"), "");

  // The two held "zustand" events collapse to the last one, phase "verbunden".
  EXPECT_EQ(p.abonniert("zustand"), std::vector<std::string>{skript("zustand", {{"phase", "verbunden"}})});
  // Subscribed: straight through, nothing held any more; "frage" is still held.
  EXPECT_EQ(p.senden("zustand", {{"phase", "fehler"}}), skript("zustand", {{"phase", "fehler"}}));
  // The held one was already handed over and later sends went straight through, so a second
  // subscription finds nothing.
  EXPECT_TRUE(p.abonniert("zustand").empty());
  EXPECT_EQ(p.abonniert("frage"),
            (std::vector<std::string>{skript("frage", "beenden"), skript("frage", "abmelden")}));
  // Handing over empties the queue, so asking again returns nothing.
  EXPECT_TRUE(p.abonniert("frage").empty());
  EXPECT_EQ(p.senden("frage", "beenden"), skript("frage", "beenden"));
}

TEST(Ereignispuffer, EineNeueSeiteHatKeineAbosUndEinNieAbonniertesEreignisWaechstNichtOhneEnde) {
  shell::Ereignispuffer p;
  p.abonniert("frage");
  // After neue_seite the earlier subscription no longer counts, so every send below is held again.
  p.neue_seite();
  // Payloads 0 to grenze+9, which is ten more than the bound.
  for (int i = 0; i < int(shell::Ereignispuffer::grenze) + 10; ++i) EXPECT_EQ(p.senden("frage", i), "");
  auto gehalten = p.abonniert("frage");
  ASSERT_EQ(gehalten.size(), shell::Ereignispuffer::grenze);
  // The ten oldest, payloads 0 to 9, were dropped, so the held list runs from 10 to grenze+9.
  EXPECT_EQ(gehalten.front(), skript("frage", 10));
  EXPECT_EQ(gehalten.back(), skript("frage", int(shell::Ereignispuffer::grenze) + 9));
}

TEST(Ereignispuffer, GegenDasAboAusVierFaedenGehtKeinEreignisVerlorenUndKeinesDoppelt) {
  // Senders race the subscription: each event is either held and handed over, or sent at once, once.
  constexpr int je_faden = 15;  // 60 in all: within the bound, so none may be dropped
  // Fifty rounds give the senders many chances to interleave differently with the subscription.
  for (int runde = 0; runde < 50; ++runde) {
    shell::Ereignispuffer p;
    std::vector<std::thread> faeden;
    std::vector<std::vector<std::string>> gesendet(4);
    for (int f = 0; f < 4; ++f)
      faeden.emplace_back([&, f] {
        for (int i = 0; i < je_faden; ++i)
          if (auto s = p.senden("frage", f * 100 + i); !s.empty()) gesendet[f].push_back(s);
      });
    // Subscribes while the four threads are still sending.
    auto alle = p.abonniert("frage");
    for (auto& t : faeden) t.join();
    // Joins what was handed over with what was returned at once.
    for (auto& g : gesendet) alle.insert(alle.end(), g.begin(), g.end());
    // The order across threads is not fixed, so both lists are sorted before comparing; equality
    // then shows no event was lost or sent twice.
    std::sort(alle.begin(), alle.end());
    std::vector<std::string> erwartet;
    for (int f = 0; f < 4; ++f)
      for (int i = 0; i < je_faden; ++i) erwartet.push_back(skript("frage", f * 100 + i));
    std::sort(erwartet.begin(), erwartet.end());
    ASSERT_EQ(alle, erwartet) << "Runde " << runde;
  }
}

}  // namespace
