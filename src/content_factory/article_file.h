#pragma once
// The text of an article file for the lint: a .docx (by the lower-cased path's suffix) through its
// main document part, any other path as UTF-8 text. Files come from users: a plain file over 20 MiB
// is refused before it is read, and a document part is inflated only up to 64 MiB.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::content_factory {

inline constexpr uint64_t kMaxArticleFileBytes = uint64_t{20} << 20;
inline constexpr uint64_t kMaxDocxBodyBytes = uint64_t{64} << 20;

// The error is the text the page shows ("读取文件失败：…", "不是有效的 docx 文件（缺少 word/document.xml）", …).
Expected<std::string, std::string> read_article_file(const std::filesystem::path& path);

// Each "</w:p>" becomes a line feed, every tag is dropped (a stray ">" too), character references
// stay as written.
std::string docx_xml_to_text(std::string_view xml);

}  // namespace veltora::content_factory
