#include "knowledge/document_text.h"

#include "core/docx.h"
#include "core/text_file.h"
#include "core/text_keys.h"
#include "core/unicode.h"
#include "knowledge/texts.h"

namespace veltora::knowledge {

namespace {

std::string with(std::string_view prefix, std::string_view detail) {
  std::string out(prefix);
  out += detail;
  return out;
}

Expected<std::string, std::string> read_plain(RegularFile& file) {
  auto text = read_text(file, kMaxDocumentBytes, texts::kDocTooLarge);
  if (text) return std::move(*text);
  std::string message = std::move(text.error());
  if (message != texts::kDocTooLarge) message.insert(0, texts::kDocReadFailed);
  return unexpected(std::move(message));
}

Expected<std::string, std::string> read_docx(RegularFile file, const std::filesystem::path& path) {
  auto archive = zip::Archive::open(std::move(file));
  if (!archive) return unexpected(std::string(texts::kDocNotDocx));
  // The reader passes over a damaged local header; a second open that compares every local header
  // with the directory finds it, and such a body counts as missing. That open checks the path again.
  auto checked = zip::Archive::open(path, true, PathLinks::Refuse);
  if (!checked) return unexpected(std::string(texts::kDocNoBody));
  auto entry = zip::open_docx_document_xml(*checked, kMaxDocxBodyBytes);
  if (!entry) {
    if (entry.error().kind == zip::EntryError::Kind::TooLarge) {
      return unexpected(with(texts::kDocParseFailed, texts::kDocBodyTooLarge));
    }
    return unexpected(std::string(texts::kDocNoBody));
  }
  auto xml = entry->read_all(kMaxDocxBodyBytes);
  if (!xml) {
    if (xml.error().kind == zip::EntryError::Kind::TooLarge) {
      return unexpected(with(texts::kDocParseFailed, texts::kDocBodyTooLarge));
    }
    return unexpected(with(texts::kDocParseFailed, xml.error().text));
  }
  if (!is_valid_utf8(*xml)) return unexpected(with(texts::kDocParseFailed, kNotUtf8Text));
  return extract_docx_text(*xml);
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A `w:t` start tag at or after `from`: where it starts and where its text begins. Self-closing
// elements and longer names (w:tab, w:tbl, w:tc, ...) are passed over.
struct TextTag {
  size_t start = std::string_view::npos;
  size_t text = std::string_view::npos;
};

TextTag next_text_tag(std::string_view xml, size_t from) {
  constexpr std::string_view kOpen = "<w:t";
  for (;;) {
    const size_t at = xml.find(kOpen, from);
    if (at == std::string_view::npos || at + kOpen.size() >= xml.size()) return {};
    const char c = xml[at + kOpen.size()];
    if (c == '>') return {at, at + kOpen.size() + 1};
    if (is_xml_space(c)) {
      const size_t gt = xml.find('>', at + kOpen.size());
      if (gt == std::string_view::npos) return {};
      if (xml[gt - 1] != '/') return {at, gt + 1};
      from = gt + 1;
      continue;
    }
    from = at + kOpen.size();
  }
}

// Plain replacement of one entity over the whole text, in place (every replacement is shorter).
void replace_in_place(std::string& text, std::string_view entity, char with_char) {
  size_t at = text.find(entity);
  if (at == std::string::npos) return;
  size_t out = at;
  size_t in = at;
  while (in < text.size()) {
    if (text.compare(in, entity.size(), entity) == 0) {
      text[out++] = with_char;
      in += entity.size();
    } else {
      text[out++] = text[in++];
    }
  }
  text.resize(out);
}

}  // namespace

Expected<std::string, std::string> read_document_text(const std::filesystem::path& path) {
  const std::string lowered = ascii_lower(path.string());
  const std::string_view name = lowered;
  const bool plain = name.ends_with(".txt") || name.ends_with(".md");
  const bool docx = name.ends_with(".docx");
  // The text goes to the model: a link anywhere in the path could hand over a file the user never
  // chose (another user's, one under /proc), so the path is walked without following any; the user
  // can choose the file where it really lies.
  auto file = open_regular_file(path, PathLinks::Refuse);
  if (!file) {
    const OpenFileError& e = file.error();
    if (e.kind == OpenFileError::Kind::LinkInPath) return unexpected(std::string(texts::kDocSymlink));
    if (e.kind == OpenFileError::Kind::System) return unexpected(with(texts::kDocReadFailed, e.text));
    if (plain) return unexpected(with(texts::kDocReadFailed, texts::kDocNotRegular));
    if (docx) return unexpected(with(texts::kDocOpenFailed, texts::kDocNotRegular));
    return unexpected(std::string(texts::kDocUnsupportedType));
  }
  if (file->size > kMaxDocumentBytes) return unexpected(std::string(texts::kDocTooLarge));
  if (plain) return read_plain(*file);
  if (docx) return read_docx(std::move(*file), path);
  return unexpected(std::string(texts::kDocUnsupportedType));
}

std::string extract_docx_text(std::string_view xml) {
  constexpr std::string_view kClose = "</w:t>";
  constexpr std::string_view kParagraphEnd = "</w:p>";
  std::string out;
  out.reserve(xml.size() / 2);
  // The next paragraph end is remembered, so each search runs forward only once over the text.
  size_t paragraph_end = 0;
  bool paragraph_end_valid = false;
  TextTag tag = next_text_tag(xml, 0);
  while (tag.start != std::string_view::npos) {
    const size_t close = xml.find(kClose, tag.text);
    if (close == std::string_view::npos) break;
    out.append(xml.substr(tag.text, close - tag.text));
    const TextTag next = next_text_tag(xml, close + kClose.size());
    if (next.start == std::string_view::npos) break;
    if (!paragraph_end_valid || (paragraph_end != std::string_view::npos && paragraph_end < close)) {
      paragraph_end = xml.find(kParagraphEnd, close);
      paragraph_end_valid = true;
    }
    if (paragraph_end != std::string_view::npos && paragraph_end < next.start) out += '\n';
    tag = next;
  }
  replace_in_place(out, "&lt;", '<');
  replace_in_place(out, "&gt;", '>');
  replace_in_place(out, "&quot;", '"');
  replace_in_place(out, "&apos;", '\'');
  replace_in_place(out, "&amp;", '&');
  return out;
}

}  // namespace veltora::knowledge
