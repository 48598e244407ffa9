/*
 * Draws 1000 ids and checks the layout, digits and uniqueness of each.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/uuid.h"

namespace {

TEST(Uuid, IsVersionFourLowerCaseAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = veltora::new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[p], '-');
    EXPECT_EQ(id[14], '4');
    // The variant bits are binary 10, which leaves 8, 9, a or b for this digit.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
}

}  // namespace
