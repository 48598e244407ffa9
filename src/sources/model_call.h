#pragma once
// One parser-model call for the source commands that fail loudly: the parser platform chosen from
// the stored credentials, the reply text or a Refusal with the user's text.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace veltora::db {
class DbPool;
}

namespace veltora::sources {

struct ModelAsk {
  std::string_view prompt;
  float temperature = 0;
  uint32_t max_tokens = 0;
  std::string_view no_parser_text;  // refusal when no platform has a usable key
};

// The reply text, untouched. Refuses with `no_parser_text`, "解析平台配置异常" (chosen platform
// without a credential), the call's error text, or "解析模型无响应". Throws the database error of
// a failed read of the credentials or the parser setting.
std::string ask_parser_model(db::DbPool& pool, const ModelAsk& ask);

// The JSON object between the reply's first "{" and last "}". Refuses with `no_span_text` when
// there is no such span and with "解析输出异常：{e}" when it does not parse.
nlohmann::json braced_object(std::string_view reply, std::string_view no_span_text);

}  // namespace veltora::sources
