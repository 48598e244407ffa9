#include "core/memory_return.h"

#include <malloc.h>

#include <atomic>

namespace veltora {

namespace {

// Calls asked for; the caller that raises it from zero trims until every ask is served.
std::atomic<unsigned> g_asked{0};

}  // namespace

void return_free_memory() {
  if (g_asked.fetch_add(1) != 0) return;
  unsigned served = 0;
  do {
    served = g_asked.load();
    ::malloc_trim(0);
  } while (g_asked.fetch_sub(served) != served);
}

}  // namespace veltora
