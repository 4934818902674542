#include <pthread.h>

#include "lib/start.h"

namespace nimbo {

bool auf_eigenem_faden(std::size_t stapel, const std::string& name, const std::function<void()>& f) {
  // std::thread cannot set a stack size.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stapel) == 0;
  pthread_t faden;
  ok = ok && pthread_create(
                 &faden, &attr,
                 [](void* p) -> void* {
                   (*static_cast<const std::function<void()>*>(p))();
                   return nullptr;
                 },
                 const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  // Linux keeps thread names to 15 bytes.
  pthread_setname_np(faden, name.substr(0, 15).c_str());
  pthread_join(faden, nullptr);
  return true;
}

}  // namespace nimbo
