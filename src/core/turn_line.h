#pragma once
// A first-come-first-served limit on how many hold a turn at once in the program (browsers printing
// a PDF, reports being written): the others wait in the order they asked.
//
//   struct ReportLine : TurnLine { ReportLine() : TurnLine(2) {} };
//   const HeldTurn turn(process_singleton<ReportLine>());   // waits for a turn; frees it when destroyed
//
// Threads: any.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace veltora {

class TurnLine {
 public:
  explicit TurnLine(std::uint64_t at_once) : admitted_(at_once) {}
  TurnLine(const TurnLine&) = delete;
  TurnLine& operator=(const TurnLine&) = delete;

 private:
  friend class HeldTurn;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_;  // ticket n may go once n < admitted_
};

class HeldTurn {
 public:
  explicit HeldTurn(TurnLine& line) : line_(line) {
    std::unique_lock lock(line_.mutex_);
    const std::uint64_t ticket = line_.next_ticket_++;
    line_.turn_.wait(lock, [&] { return ticket < line_.admitted_; });
  }
  ~HeldTurn() {
    {
      std::lock_guard lock(line_.mutex_);
      ++line_.admitted_;
    }
    line_.turn_.notify_all();
  }
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;

 private:
  TurnLine& line_;
};

}  // namespace veltora
