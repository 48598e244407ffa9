// A budget shared first come first served: asks that fit go at once, the others wait without a
// thread in the order they came, an ask withdrawn before its grant never runs, and one above the
// whole budget goes alone.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "process/share_line.h"

namespace veltora {
namespace {

TEST(ShareLine, AsksGoInOrderAsTheirSharesFit) {
  ShareLine line(10);
  std::vector<int> ran;
  auto ask = [&](std::size_t amount, int id) {
    auto share = line.ask(amount);
    share->when_held([&ran, id] { ran.push_back(id); });
    return share;
  };
  auto a = ask(6, 1);
  auto b = ask(4, 2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));  // both fit: at once
  auto c = ask(5, 3);
  auto d = ask(1, 4);  // fits beside c, but never passes it
  auto e = ask(3, 5);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  e.reset();  // withdrawn while it waits: never runs
  a.reset();  // 4 held: c and d fit now
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));

  auto huge = ask(25, 6);  // above the whole budget: waits until nothing is held
  auto after = ask(1, 7);
  b.reset();
  c.reset();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  d.reset();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 6}));
  huge.reset();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 6, 7}));
  after.reset();
  auto fresh = ask(10, 8);
  EXPECT_EQ(ran.back(), 8);  // everything was given back
}

}  // namespace
}  // namespace veltora
