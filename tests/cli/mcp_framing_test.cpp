// The real cv_mcp under lines it cannot take: bytes that are not UTF-8 and a line past the message
// cap are answered with a parse error, and the requests after them are served.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "cli/mcp_server.h"
#include "mcp_child.h"
#include "support/test_support.h"

namespace veltora::cli::test {
namespace {

using nlohmann::json;
using veltora::testing::TempDir;

const json kPing = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}};
const json kPong = {{"id", 7}, {"jsonrpc", "2.0"}, {"result", json::object()}};

json parse_error(std::string_view message) {
  return {{"error", {{"code", -32700}, {"message", message}}}, {"id", nullptr}, {"jsonrpc", "2.0"}};
}

// The child's resident high-water mark in KiB.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(McpFraming, ALineThatIsNotUtf8IsAParseErrorAndServingGoesOn) {
  TempDir empty;
  McpChild child({{"VLTR_DATA_DIR", empty.path().string()}});
  for (const std::string& line : {std::string("{\"id\":1,\"method\":\"\xff\"}\n"), std::string("\xc3\x28\n"),
                                  std::string("\xed\xa0\x80\n")}) {
    child.write_raw(line);
    EXPECT_EQ(child.next_answer(), parse_error("Parse error"));
  }
  EXPECT_EQ(child.call(kPing), kPong);
  EXPECT_EQ(child.finish().status, 0);
}

// The error comes once the cap is passed, while the line is still open; the rest of the line is
// dropped without being held, and the next line is served.
TEST(McpFraming, ALinePastTheCapIsAnsweredAtOnceAndDropped) {
  TempDir empty;
  McpChild child({{"VLTR_DATA_DIR", empty.path().string()}});
  EXPECT_EQ(child.call(kPing), kPong);
  const std::string block(1 << 20, 'x');
  for (size_t sent = 0; sent <= kMaxMessageBytes; sent += block.size()) child.write_raw(block);
  EXPECT_EQ(child.next_answer(), parse_error(kMessageTooLongText));

  for (int i = 0; i < 100; ++i) child.write_raw(block);  // the same line goes on: no second answer
  child.write_raw("\n" + kPing.dump() + "\n");
  EXPECT_EQ(child.next_answer(), kPong);
  // Had the line been held, 116 MiB would have been resident at some point.
  const long peak = peak_kib(child.pid());
  EXPECT_GT(peak, 0);
  if (veltora::testing::kResidentSizeIsMeaningful) {
    EXPECT_LT(peak, 80 * 1024) << "peak resident KiB";
  }

  // A line of exactly the cap is read whole (and is no JSON).
  child.write_raw(std::string(kMaxMessageBytes, ' ') + "x\n");
  EXPECT_EQ(child.next_answer(), parse_error(kMessageTooLongText));
  child.write_raw(std::string(kMaxMessageBytes - 1, ' ') + "x\n");
  EXPECT_EQ(child.next_answer(), parse_error("Parse error"));
  EXPECT_EQ(child.call(kPing), kPong);
  EXPECT_EQ(child.finish().status, 0);
}

}  // namespace
}  // namespace veltora::cli::test
