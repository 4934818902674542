#pragma once
// A call of the page through the dispatcher, waited for: for the tests of the slow calls.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "lib/kern.h"

namespace testhilfe {

// Settled with true and its value, or false and the refusal's text; a call left unanswered for a
// minute fails.
inline std::pair<bool, shell::Json> aufrufen_und_warten(shell::App& app, const std::string& name) {
  auto versprochen = std::make_shared<std::promise<std::pair<bool, shell::Json>>>();
  auto kommt = versprochen->get_future();
  EXPECT_TRUE(nimbo::befehl_ausfuehren(app, name, shell::Json::object(),
                                       shell::Antwort([versprochen](bool ok, shell::Json wert) {
                                         versprochen->set_value({ok, std::move(wert)});
                                       })));
  if (kommt.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return {false, "nicht beantwortet"};
  return kommt.get();
}

}  // namespace testhilfe
