#pragma once
// The one model request of an AI generation (questions, brand knowledge) and the reading of the list
// it answers with. Both generators call the parser platform directly, under the generation's cancel
// token, with a whole-request time limit of their own.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora {
class AiCancelToken;
}
namespace veltora::ai {
struct ParserEndpoint;
}

namespace veltora::analysis {

// What differs between the generators' failure texts.
struct GenRequestTexts {
  std::string_view timeout;    // the request ran out of time
  std::string_view cancelled;  // the token was cancelled
};

// POSTs `body` to base + "/chat/completions" with the key as bearer key and returns the body of a
// 2xx answer. Throws Refusal: "调用 {provider} 失败: {error}", the time-out text, "生成失败 HTTP
// {status}: {first 120 characters of the body}", or the cancelled text (a cancel aborts the request
// in flight).
std::string send_generation_request(const ai::ParserEndpoint& endpoint, std::string_view provider,
                                    std::string_view key, std::string body, std::chrono::seconds limit,
                                    const GenRequestTexts& texts, AiCancelToken& token);

struct GenListError {
  enum class Kind {
    Body,    // the answer is no JSON: the reader's text
    Length,  // finish_reason "length"
    NoList,  // no "[" ... "]" in the content
    Parse,   // the slice does not read as JSON: the reader's text
  };
  Kind kind;
  std::string message;
};

// The JSON value from the first "[" through the last "]" of /choices/0/message/content.
Expected<nlohmann::json, GenListError> generation_list(std::string_view body);

}  // namespace veltora::analysis
