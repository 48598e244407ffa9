#pragma once
// A short line of places where one holder at a time has its turn: the first place taken and not yet
// given up is the one whose work runs. A full line refuses a newcomer at once rather than queueing it,
// since each waiter holds what it brought (a large lint's text) while it stands in line.
//
//   auto place = large_lint_line().take_place();   // null: full, refuse
//   place->when_first([...] { /* runs once it is first; must not block */ });
//   place->give_up();                             // the caller went away: its work never runs
//
// Threads: any. The process's lines live until the process ends (process_singleton).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace veltora {

class WaitLine;

// A place in a WaitLine; it is given up when its last owner lets it go.
class WaitPlace {
 public:
  WaitPlace(WaitLine& line, std::uint64_t number);
  ~WaitPlace();
  WaitPlace(const WaitPlace&) = delete;
  WaitPlace& operator=(const WaitPlace&) = delete;

  // Runs `go` once every place taken before this one has been given up: at once on this thread when
  // that is so already, otherwise on the thread that gives up the last of them. `go` must not block.
  void when_first(std::function<void()> go);
  // Blocks until every place taken before this one has been given up.
  void wait_first();
  // Leaves the line at once (its caller is gone): what when_first was given is dropped, never run,
  // and the next place may come first.
  void give_up();

 private:
  WaitLine& line_;
  std::uint64_t number_;
};

class WaitLine {
 public:
  explicit WaitLine(std::size_t places) : capacity_(places) {}
  WaitLine(const WaitLine&) = delete;
  WaitLine& operator=(const WaitLine&) = delete;

  // A place at the end of the line, or null when all its places are taken.
  std::shared_ptr<WaitPlace> take_place();

 private:
  friend class WaitPlace;
  void leave(std::uint64_t number);

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable turned_;
  std::uint64_t next_number_ = 0;
  // The places not given up, by number: the lowest is first. A place that waits with when_first
  // keeps its `go` here until then.
  std::map<std::uint64_t, std::function<void()>> places_;
};

// A lint of a text longer than this can yield a million findings and a report of hundreds of
// megabytes, so the process lints one such text at a time. Shorter texts never wait.
inline constexpr std::size_t kLargeLintBytes = std::size_t{1} << 20;
// Large lints in line at once, the one being run among them; the next one is refused at once.
inline constexpr std::size_t kLargeLintPlaces = 4;
inline constexpr std::string_view kLintBusyText = "内容检查正忙，请等当前检查完成后再试";

// The process's line of large lints. The bridge takes a place from a request's headers, before its
// body; a lint run elsewhere takes one when it starts.
WaitLine& large_lint_line();

}  // namespace veltora
