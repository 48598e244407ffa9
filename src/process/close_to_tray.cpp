/*
 * Keeps the flag in a function-local static, initialised thread-safely on first call.
 */
#include "process/close_to_tray.h"

namespace veltora {

std::atomic<bool>& close_to_tray_flag() {
  static std::atomic<bool> flag{true};
  return flag;
}

}  // namespace veltora
