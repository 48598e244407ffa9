/*
 * Keeps the platform table as compile-time data and answers questions about it: the whole list,
 * one entry by id, or a JSON copy for callers outside C++. Lookups walk the table in order and
 * hand out views or pointers into static storage, so results stay valid for the whole run and need
 * no locking. Choosing the parser platform is separate: it looks at the caller's keys and setting
 * and at its own preference order, not at the table.
 */
#include "platforms/catalog.h"

#include <array>
#include <nlohmann/json.hpp>

namespace veltora::platforms {
namespace {

// Entries are filled by position, so a new field in PlatformSpec must be added at the same place
// in every row. The order here is the order callers see. The fifth string is also matched
// literally by the probe adapter to pick request fields, so rewording it changes what is sent.
constexpr std::array<PlatformSpec, 7> kCatalog = {{
    {"ark", "豆包（火山方舟）", "https://ark.cn-beijing.volces.com/api/v3", "doubao-seed-2-0-lite-260428",
     "responses:web_search",
     "提及一致性 90%（M0 实测）；信源重合度 ≈0：豆包 C 端引用以抖音视频为主，API 不可见。联网搜索须在方舟控制台「开通管理→应用组件」先开通「联网内容插件」（免费开通、按次计费），未开通时探测全部报错。",
     90u, 0.8, 2.0, 0.01, true, RequestMode::ResponsesWebSearch, PlatformTier::T1},
    {"qwen", "通义千问（百炼）", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus",
     "enable_search=true", "提及一致性 70%（M0 实测）：API 系统性高估可见性；信源重合度 2%（API 偏政府信源）。", 70u, 0.8, 2.0,
     0.0, true, RequestMode::ChatCompletions, PlatformTier::T2},
    {"kimi", "Kimi（月之暗面）", "https://api.moonshot.cn/v1", "kimi-k2.6", "builtin:$web_search",
     "未实测校准（免测对齐接入）；首次季度校准后更新本卡。", std::nullopt, 4.0, 16.0, 0.0, false,
     RequestMode::ChatCompletions, PlatformTier::T2},
    {"zhipu", "智谱 GLM（bigmodel）", "https://open.bigmodel.cn/api/paas/v4", "glm-5", "tool:web_search(zhipu)",
     "未实测校准：web_search 工具按官方文档接入，参数被拒时自动降级为无联网基线；首次季度校准后更新本卡。", std::nullopt, 2.0,
     8.0, 0.0, false, RequestMode::ChatCompletions, PlatformTier::T2},
    {"deepseek", "DeepSeek（深度求索）", "https://api.deepseek.com", "deepseek-chat", "tools:search_rag",
     "未实测校准（2026-10-22 接入）：官方 Search API（¥5/千次）先搜后答，搜索结果注入上下文；官方称索引过滤 GEO 操纵内容。C 端口径一致性待首次季度校准。",
     std::nullopt, 2.0, 8.0, 0.005, false, RequestMode::SearchThenChat, PlatformTier::T2},
    {"wenxin", "文心一言（百度千帆）", "https://qianfan.baidubce.com/v2", "ernie-5.1", "web_search:qianfan",
     "未实测校准（2026-11-09 接入）：千帆 v2 顶层 web_search 参数联网（搜索结果入引用信源），被拒时自动降级为无联网基线；C 端口径一致性待首次季度校准。",
     std::nullopt, 0.8, 3.2, 0.0, false, RequestMode::ChatCompletions, PlatformTier::T2},
    {"yuanbao", "腾讯元宝（混元接口）", "https://api.hunyuan.cloud.tencent.com/v1", "hunyuan-turbos-latest",
     "enable_enhancement=true",
     "元宝无独立 API，经混元接口接入；联网增强参数待实测（被拒自动降级基线），与 C 端元宝口径差异未知，列入 V1 校准。混元接口 key 与腾讯云 TokenHub（大模型服务平台）key 不互通但无需手选：测试/探测时会自动识别 key 归属端点并切换（TokenHub 端默认模型 hy4-preview，模型 ID 不在端点目录时自动校正）。",
     std::nullopt, 1.0, 4.0, 0.0, false, RequestMode::ChatCompletions, PlatformTier::Experimental},
}};

// Order in which a keyed provider becomes the parser when the setting does not decide.
constexpr std::array<std::string_view, 7> kParserOrder = {"deepseek", "ark", "qwen", "kimi",
                                                          "zhipu", "yuanbao", "wenxin"};

// The map's comparator takes std::string only, hence the temporary copy. An entry with an empty
// key counts as no key.
bool has_key(const std::map<std::string, std::string>& keys, std::string_view provider) {
  auto it = keys.find(std::string(provider));
  return it != keys.end() && !it->second.empty();
}

}  // namespace

std::string_view tier_text(PlatformTier tier) {
  switch (tier) {
    case PlatformTier::T1: return "T1";
    case PlatformTier::T2: return "T2";
    case PlatformTier::Parser: return "Parser";
    case PlatformTier::Experimental: return "Experimental";
  }
  return "T2";
}

std::span<const PlatformSpec> platform_catalog() { return kCatalog; }

const PlatformSpec* platform_by_id(std::string_view id) {
  for (const auto& platform : kCatalog) {
    // Iterating by reference matters: the address returned must be the table's element, not that
    // of a loop copy.
    if (platform.id == id) return &platform;
  }
  return nullptr;
}

std::optional<std::string> resolve_parser_provider(const std::map<std::string, std::string>& keys,
                                                   const std::optional<std::string>& setting) {
  // A setting without a usable key is passed over silently. With setting "qwen", an empty qwen key
  // and a filled ark key, the loop below returns "ark".
  if (setting && !setting->empty() && *setting != "auto" && has_key(keys, *setting)) return *setting;
  for (auto provider : kParserOrder) {
    if (has_key(keys, provider)) return std::string(provider);
  }
  return std::nullopt;
}

// Prices, call fee and request mode are not exported. An unmeasured agreement becomes null, so
// readers can tell it from a measured 0.
nlohmann::json platform_catalog_json() {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& platform : kCatalog) {
    out.push_back({
        {"id", platform.id},
        {"name", platform.name},
        {"tier", tier_text(platform.tier)},
        {"webVariant", platform.web_variant},
        {"calibrated", platform.calibrated},
        {"mentionAgreementPct",
         platform.mention_agreement_pct ? nlohmann::json(*platform.mention_agreement_pct) : nlohmann::json(nullptr)},
        {"calibreNote", platform.calibre_note},
        {"defaultModel", platform.default_model},
        {"baseUrl", platform.base_url},
    });
  }
  return out;
}

}  // namespace veltora::platforms
