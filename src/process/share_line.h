#pragma once
// A budget (bytes, say) that holders share, served first come first served: an ask goes once what
// it asks fits beside what is held, or at once when nothing is held (so an ask above the whole budget
// still goes, alone). Nothing waits on a thread: the work of an ask runs when its share is granted.
//
//   auto share = line.ask(bytes);
//   share->when_held([...] { /* runs once granted; must not block */ });
//   share.reset();   // the last owner lets it go: given back, or the ask withdrawn unrun
//
// Threads: any.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace veltora {

class ShareLine;

// One ask in a ShareLine; given back (or withdrawn, when not granted yet) with its last owner.
class HeldShare {
 public:
  HeldShare(ShareLine& line, std::uint64_t number);
  ~HeldShare();
  HeldShare(const HeldShare&) = delete;
  HeldShare& operator=(const HeldShare&) = delete;

  // Runs `go` once the share is granted: at once on this thread when it is already, otherwise on the
  // thread that gives back what made room. `go` must not block.
  void when_held(std::function<void()> go);

 private:
  ShareLine& line_;
  std::uint64_t number_;
};

class ShareLine {
 public:
  explicit ShareLine(std::size_t budget) : budget_(budget) {}
  ShareLine(const ShareLine&) = delete;
  ShareLine& operator=(const ShareLine&) = delete;

  // An ask for `amount` at the end of the line, granted at once when it fits.
  std::shared_ptr<HeldShare> ask(std::size_t amount);

 private:
  friend class HeldShare;
  struct Ask {
    std::size_t amount = 0;
    bool granted = false;
    std::function<void()> go;  // set by when_held while the ask waits
  };
  void leave(std::uint64_t number);
  // Grants the asks at the front that fit, in order; returns the work of those that wait for it.
  std::vector<std::function<void()>> grant_locked();

  const std::size_t budget_;
  std::mutex mutex_;
  std::uint64_t next_number_ = 0;
  std::size_t held_ = 0;
  std::map<std::uint64_t, Ask> asks_;  // by number: the order they came
};

}  // namespace veltora
