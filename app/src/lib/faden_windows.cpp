/*
 * Runs a function on a new thread with a chosen stack size and name, and blocks until it ends. It
 * returns false only when the thread cannot be created; the result of the function itself is not
 * reported.
 */
#include <windows.h>

#include "basis/utf16_windows.h"
// after windows.h
#include <process.h>

#include "lib/start.h"

namespace nimbo {

namespace {
using utf16::breit;
}  // namespace

bool auf_eigenem_faden(std::size_t stapel, const std::string& name, const std::function<void()>& f) {
  auto* griff = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, unsigned(stapel),
      [](void* p) -> unsigned {
        (*static_cast<const std::function<void()>*>(p))();
        return 0;
      },
      const_cast<std::function<void()>*>(&f), STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr));
  if (!griff) return false;
  // The thread name is a diagnostic only; older systems lack the call.
  using Setzen = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto* k = GetModuleHandleW(L"kernel32.dll"))
    if (auto setzen =
            reinterpret_cast<Setzen>(reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription"))))
      setzen(griff, breit(name).c_str());
  ResumeThread(griff);
  // Waits without a time limit, then releases the handle.
  WaitForSingleObject(griff, INFINITE);
  CloseHandle(griff);
  return true;
}

}  // namespace nimbo
