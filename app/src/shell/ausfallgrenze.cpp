/*
 * Drops the recoveries older than zeitraum from the front, then refuses once hoechstens remain,
 * and that refusal latches for good.
 */
#include "shell/ausfallgrenze.h"

namespace shell {

bool Ausfallgrenze::wiederholen(Uhr::time_point jetzt) {
  if (aufgegeben_) return false;
  while (!erholungen_.empty() && jetzt - erholungen_.front() >= zeitraum) erholungen_.pop_front();
  if (erholungen_.size() >= hoechstens) {
    aufgegeben_ = true;
    return false;
  }
  erholungen_.push_back(jetzt);
  return true;
}

}  // namespace shell
