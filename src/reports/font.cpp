// The report font block. The fonts are the interface fonts the front end ships; they are read from the
// embedded assets and Base64-encoded once per process (about 1.4 MB of text per page).

#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/log.h"
#include "core/process_singleton.h"
#include "process/assets.h"
#include "reports/blocks.h"

namespace veltora::reports {

namespace {

std::string font_base64(std::string_view path) {
  const EmbeddedAsset* asset = find_asset(path);
  if (asset == nullptr) {
    // Builds without the front end embed a placeholder page only; the page then falls back to the
    // system fonts of the stack.
    VLOG_ERROR("veltora_lib::reports", "[Report] 报告字体缺失：{}", path);
    return {};
  }
  try {
    const std::string bytes = decompress_asset(*asset);
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    VLOG_ERROR("veltora_lib::reports", "[Report] 报告字体读取失败：{}", e.what());
    return {};
  }
}

struct FontBase64 {
  std::string text = font_base64(texts::kFontAsset);
};

struct SymbolsRule {
  std::string text;
  SymbolsRule() {
    const std::string data = font_base64(texts::kSymbolsAsset);
    if (data.empty()) return;
    text += '\n';
    text += texts::kSymbolsComment;
    text += '\n';
    text += texts::kSymbolsFaceHead;
    text += data;
    text += texts::kSymbolsFaceTail;
  }
};

struct FontBlock {
  std::string text;
  FontBlock() {
    const std::string& data = report_font_base64();
    text.reserve(data.size() + 512);
    text += texts::kFontStart;
    text += texts::kFontCommentHead;
    text += texts::kFontRights;
    text += texts::kFontLicence;
    text += texts::kFontLicenceAddress;
    text += " */";
    text += '\n';
    text += texts::kFontFaceHead;
    text += data;
    text += texts::kFontFaceTail;
    text += report_symbols_rule();
    text += texts::kFontEnd;
  }
};

}  // namespace

const std::string& report_font_base64() { return process_singleton<FontBase64>().text; }

const std::string& report_symbols_rule() { return process_singleton<SymbolsRule>().text; }

const std::string& font_face_block() { return process_singleton<FontBlock>().text; }

}  // namespace veltora::reports
