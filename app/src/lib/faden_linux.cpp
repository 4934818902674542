#include <pthread.h>

#include "lib/start.h"

namespace nimbo {

namespace {
struct Auftrag {
  const std::function<void()>& f;
  std::string name;
};
}  // namespace

bool auf_eigenem_faden(std::size_t stapel, const std::string& name, const std::function<void()>& f) {
  // std::thread cannot set a stack size.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // Linux keeps thread names to 15 bytes.
  Auftrag auftrag{f, name.substr(0, 15)};
  bool ok = pthread_attr_setstacksize(&attr, stapel) == 0;
  pthread_t faden;
  ok = ok && pthread_create(
                 &faden, &attr,
                 [](void* p) -> void* {
                   auto& a = *static_cast<Auftrag*>(p);
                   // Named from inside, before the work, so the work already runs under its name.
                   pthread_setname_np(pthread_self(), a.name.c_str());
                   a.f();
                   return nullptr;
                 },
                 &auftrag) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(faden, nullptr);
  return true;
}

}  // namespace nimbo
