#pragma once
// Process-wide registries and caches (running probes, AI generations, pacers, the metrics cache) are
// created on first use and never destroyed: detached tasks may still reach them while static
// destructors run at exit, and a destroyed mutex there would crash the process on its way out.
//
//   ProbeRegistry& probe_registry() { return process_singleton<ProbeRegistry>(); }
//
// There is one object per type, so give each its own type (wrap a plain std::mutex in a struct).
//
// Threads: creation is thread-safe (a function-local static). Lifetime: until the process ends.

namespace veltora {

template <class T>
T& process_singleton() {
  static T* const instance = new T();
  return *instance;
}

}  // namespace veltora
