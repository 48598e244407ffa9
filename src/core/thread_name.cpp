/*
 * Keeps each thread's name in a thread-local buffer, gives the kernel a shortened copy and
 * registers an alternate signal stack. The stack is set up when the thread is first named and
 * released when it ends.
 */
#include "core/thread_name.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace veltora {
namespace {

constexpr size_t kNameCapacity = 64;
thread_local char t_thread_name[kNameCapacity] = {};

constexpr size_t kAltStackSize = 64 * 1024;

struct ThreadSignalStack {
  void* memory = nullptr;
  // Runs at thread end. The stack is disabled before it is freed, or a late signal could run on
  // freed memory.
  ~ThreadSignalStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local ThreadSignalStack t_signal_stack;

void install_thread_signal_stack() noexcept {
  // Naming a thread again keeps its first stack.
  if (t_signal_stack.memory != nullptr || ::gettid() == ::getpid()) return;  // main has its own
  void* memory = std::malloc(kAltStackSize);
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  // Stored only once registered, so the destructor undoes nothing that did not happen.
  t_signal_stack.memory = memory;
}

}  // namespace

const char* current_thread_name_raw() noexcept {
  if (t_thread_name[0] != '\0') return t_thread_name;
  return ::gettid() == ::getpid() ? "main" : "<unnamed>";
}

void set_current_thread_name(std::string_view name) {
  // One byte is kept for the NUL. The cut then backs over UTF-8 continuation bytes, so no
  // character is split.
  size_t size = std::min(name.size(), kNameCapacity - 1);
  while (size > 0 && size < name.size() && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  std::memcpy(t_thread_name, name.data(), size);
  t_thread_name[size] = '\0';
  // The kernel keeps 15 bytes, for debuggers and `top`.
  char short_name[16];
  size_t n = std::min<size_t>(size, 15);
  while (n > 0 && n < size && (static_cast<unsigned char>(t_thread_name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(short_name, t_thread_name, n);
  short_name[n] = '\0';
  ::pthread_setname_np(::pthread_self(), short_name);
  install_thread_signal_stack();
}

std::string current_thread_name() { return current_thread_name_raw(); }

}  // namespace veltora
