/*
 * Checks how a raw test answer becomes the verdict shown to the user, and what goes over the wire
 * to get that answer. The message table feeds status, body and notes straight into the evaluator
 * with a fixed latency, so it needs no server. The request test runs against a local fake platform
 * and inspects the calls it recorded. The two halves meet in the status and body that a test
 * request returns and the evaluator judges.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_ai_platform.h"
#include "probe/connection_check.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using veltora::platforms::platform_by_id;
using veltora::probe::TestAnswer;
using veltora::testing::FakeAiPlatform;
namespace fake_ai = veltora::testing::fake_ai;
namespace platforms = veltora::platforms;

// Both hints start with a full stop because they are appended directly to a finished message;
// notes in brackets follow after them.
const std::string kModelHint = "。模型服务未开通——到方舟控制台「开通管理→模型」开通该模型（点「开通指引」看步骤）";
const std::string kWebHint =
    "。联网搜索被平台拒绝——到方舟控制台「开通管理→应用组件」开通「联网内容插件」后重试（点「开通指引」看步骤）";

TEST(ConnectionTestMessages, Table) {
  const std::string long_body(150, 'x');
  // 95 letters plus 10 Chinese characters make 105 characters but 125 UTF-8 bytes. The expected
  // text keeps 95 + 5, so the limit of 100 counts characters; a cut at byte 100 would land inside
  // the second Chinese character.
  const std::string long_message = std::string(95, 'm') + "一二三四五六七八九十";
  struct Case {
    const char* platform;
    int status;
    std::string body;
    std::vector<std::string> notes;
    bool ok;
    std::string message;
  };
  // The rows pin precedence as well as wording. A null content still passes, while an empty
  // choices array does not, and ark accepts the output shape but not the chat shape. For 401 and
  // 403 a textual error code selects a more specific message, whereas the numeric code 1001 is
  // ignored. An ark error naming both ModelNotOpen and plugin gets the model hint, and the same
  // kind of web_search error on qwen gets no hint.
  const Case cases[] = {
      {"qwen", 200, fake_ai::chat_body("OK"), {}, true, "✓ 连接正常：m1 响应 42ms"},
      {"yuanbao", 200, fake_ai::chat_body("OK"), {"端点自动识别为 https://h/v1", "模型校正 a → b"}, true,
       "✓ 连接正常：m1 响应 42ms（端点自动识别为 https://h/v1；模型校正 a → b）"},
      {"qwen", 200, R"({"choices":[{"message":{"content":null}}]})", {}, true, "✓ 连接正常：m1 响应 42ms"},
      {"qwen", 200, "<html>", {}, false, "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID"},
      {"qwen", 200, R"({"choices":[]})", {"n"}, false, "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID（n）"},
      {"deepseek", 200, R"({"output":[{}]})", {}, false, "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID"},
      {"ark", 200, fake_ai::responses_body("OK"), {}, true, "✓ 连接正常：m1 响应 42ms"},
      {"ark", 200, R"({"output":[]})", {}, false, "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID"},
      {"ark", 200, fake_ai::chat_body("OK"), {}, false, "⚠ 服务端 200 但响应结构异常（模型可能不支持），建议换模型 ID"},
      {"kimi", 401, fake_ai::error_body("bad"), {}, false, "✗ Key 无效或无权限（HTTP 401）"},
      {"kimi", 403, R"({"error":{"message":"x","code":1001}})", {}, false, "✗ Key 无效或无权限（HTTP 403）"},
      {"kimi", 401, fake_ai::error_body("bad", "invalid_model"), {}, false,
       "✗ Key 有效但模型不可用：m1（模型不存在或未在平台控制台开通）"},
      {"kimi", 403, fake_ai::error_body("bad", "AccessDenied"), {}, false,
       "✗ Key 未被平台认可（HTTP 403：AccessDenied）——检查 key 是否在正确控制台创建、服务是否已开通"},
      {"zhipu", 404, "", {}, false, "✗ 模型不存在或未开通：m1（HTTP 404）"},
      {"zhipu", 429, "Too Many Requests", {"n1", "n2"}, false, "⚠ Key 有效但触发限速（429），稍后重试（n1；n2）"},
      {"wenxin", 500, fake_ai::error_body("internal"), {}, false, "✗ HTTP 500: internal"},
      {"wenxin", 502, long_body, {}, false, "✗ HTTP 502: " + long_body.substr(0, 100)},
      {"wenxin", 400, fake_ai::error_body(long_message), {}, false,
       "✗ HTTP 400: " + std::string(95, 'm') + "一二三四五"},
      {"wenxin", 402, R"({"error":"quota"})", {}, false, R"(✗ HTTP 402: {"error":"quota"})"},
      {"ark", 404, fake_ai::error_body("model x", "ModelNotOpen"), {}, false,
       "✗ 模型不存在或未开通：m1（HTTP 404）" + kModelHint},
      {"ark", 403, fake_ai::error_body("You have NOT activated the model yet"), {}, false,
       "✗ Key 无效或无权限（HTTP 403）" + kModelHint},
      {"ark", 400, fake_ai::error_body("web_search tool is not enabled"), {}, false,
       "✗ HTTP 400: web_search tool is not enabled" + kWebHint},
      {"ark", 400, fake_ai::error_body("请先开通联网内容插件"), {"n"}, false,
       "✗ HTTP 400: 请先开通联网内容插件" + kWebHint + "（n）"},
      {"ark", 400, fake_ai::error_body("ModelNotOpen: plugin"), {}, false,
       "✗ HTTP 400: ModelNotOpen: plugin" + kModelHint},
      {"ark", 429, fake_ai::error_body("rate"), {}, false, "⚠ Key 有效但触发限速（429），稍后重试"},
      {"qwen", 400, fake_ai::error_body("web_search plugin refused"), {}, false,
       "✗ HTTP 400: web_search plugin refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + std::to_string(c.status) + " " + c.body);
    // The latency of 42 is passed in rather than measured, which lets the success text be compared
    // exactly.
    auto verdict = veltora::probe::evaluate_test_answer(*platforms::platform_by_id(c.platform), "m1", TestAnswer{c.status, c.body},
                                                        42, c.notes);
    EXPECT_EQ(verdict.ok, c.ok);
    EXPECT_EQ(verdict.message, c.message);
  }
}

TEST(ConnectionTestMessages, BaseUrlArgument) {
  using veltora::probe::normalize_base_url_arg;
  EXPECT_EQ(normalize_base_url_arg(std::nullopt), std::nullopt);
  // Blank input collapses to nullopt, just like an absent argument, and the next case shows that
  // the ideographic space U+3000 counts as blank too.
  EXPECT_EQ(normalize_base_url_arg("   "), std::nullopt);
  EXPECT_EQ(normalize_base_url_arg("\u3000"), std::nullopt);
  // Only the surrounding spaces go; the trailing slash is kept.
  EXPECT_EQ(normalize_base_url_arg(" https://x.example/v1/ "), "https://x.example/v1/");
}

TEST(ConnectionTestRequest, ShapePerRequestMode) {
  FakeAiPlatform fake;
  auto client = veltora::http::client_with_timeout(5s);

  auto ark = veltora::probe::send_test_request(client, *platforms::platform_by_id("ark"), fake.url("/a"), "sk-a", "seed");
  ASSERT_TRUE(ark.ok());
  EXPECT_EQ(ark->status, 200);
  auto seen = fake.requests_to("/a/responses");
  ASSERT_EQ(seen.size(), 1u);
  // Comparing parsed JSON makes key order and spacing irrelevant, while an extra or missing field
  // still fails.
  EXPECT_EQ(seen[0].body_json(), json::parse(R"({"model":"seed","input":"Reply with the word OK only",
      "tools":[{"type":"web_search"}],"max_output_tokens":2048})"));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-a");

  // The search-step platform is tested with a plain chat request.
  veltora::probe::send_test_request(client, *platforms::platform_by_id("deepseek"), fake.url("/d/"), "sk-d", "deepseek-chat");
  // The double slash is expected: the base ends in a slash and the path is appended to it
  // unchanged.
  seen = fake.requests_to("/d//chat/completions");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body_json(), json::parse(R"({"model":"deepseek-chat",
      "messages":[{"role":"user","content":"Reply with the word OK only"}],"max_tokens":512})"));

  auto down = veltora::probe::send_test_request(client, *platforms::platform_by_id("qwen"),
                                                fake.fault_url(veltora::testing::Fault::Reset), "k", "m");
  // A broken connection comes back as an error value, not as an answer with a status, so there is
  // nothing for the evaluator to judge.
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("网络错误: ")) << down.error();
  EXPECT_TRUE(down.error().ends_with("（检查网络/代理）"));
}

}  // namespace
