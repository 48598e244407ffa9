#pragma once
// The text of an uploaded brand document: plain text and Markdown as they are, Word documents (.docx)
// by a linear scan of their body entry for the text of the runs.
//
//   auto text = knowledge::read_document_text(path);
//   if (!text) refuse(text.error());   // the user's message ("文档超过 10MB 上限，请拆分后再上传", ...)

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace veltora::knowledge {

inline constexpr uint64_t kMaxDocumentBytes = 10'485'760;
// A small file may inflate to far more; the body is refused past this size.
inline constexpr std::size_t kMaxDocxBodyBytes = std::size_t{64} << 20;

// The document's text (not trimmed), or the message to show. Only regular files are read, never
// through a symbolic link (refused with its own text) and never from /proc or /sys.
Expected<std::string, std::string> read_document_text(const std::filesystem::path& path);

// The text of the `w:t` elements of a WordprocessingML body, runs of one paragraph joined as they are,
// one line break between paragraphs that hold text, then the five XML entities decoded once
// ("&amp;lt;" stays "&lt;"). Linear in the size of `xml`.
std::string extract_docx_text(std::string_view xml);

}  // namespace veltora::knowledge
