// What the main window lets its page navigate to, and the paths a file drop hands to the page.

#include "desktop/navigation.h"

#include <gtest/gtest.h>

namespace veltora::desktop {
namespace {

TEST(Navigation, OnlyTheProgramsOwnOriginStaysInTheWindow) {
  const std::string origin = "http://127.0.0.1:8080";
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"http://127.0.0.1:8080/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/settings?tab=2#x", true},
      {"blob:http://127.0.0.1:8080/5f1c", true},
      {"about:blank", true},
      {"http://127.0.0.1:80801/", false},  // a longer port is another origin
      {"http://127.0.0.1:8080.evil.example/", false},
      {"http://127.0.0.1:8080@evil.example/", false},
      {"http://localhost:8080/", false},
      {"https://127.0.0.1:8080/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"blob:https://example.com/1", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri, origin), c.own) << c.uri;
}

TEST(Navigation, DroppedFilesBecomeLocalPaths) {
  const std::string list =
      "# a comment line\r\n"
      "file:///home/u/%E9%97%AE%E9%A2%98%20%E5%AF%BC%E5%85%A5.xlsx\r\n"
      "file:///tmp/access.log\r\n"
      "https://example.com/not-a-file\r\n"
      "file:relative\r\n";
  EXPECT_EQ(dropped_paths(list), (std::vector<std::string>{"/home/u/问题 导入.xlsx", "/tmp/access.log"}));
  EXPECT_TRUE(dropped_paths("").empty());
}

}  // namespace
}  // namespace veltora::desktop
