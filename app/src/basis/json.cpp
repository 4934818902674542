#include "basis/json.h"

namespace basis {

nlohmann::json json_lesen(std::string_view text, std::size_t laenge, int tiefe) {
  using nlohmann::json;
  if (text.size() > laenge) return nullptr;
  bool zu_tief = false;
  // The parser itself keeps its own stack; only the value it would build must stay shallow.
  json wert = json::parse(
      text,
      [&](int stufe, json::parse_event_t ereignis, json&) {
        if ((ereignis == json::parse_event_t::object_start || ereignis == json::parse_event_t::array_start) &&
            stufe >= tiefe)
          zu_tief = true;
        return !zu_tief;
      },
      false);
  if (zu_tief || wert.is_discarded()) return nullptr;
  return wert;
}

}  // namespace basis
