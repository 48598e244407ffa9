#include "content_factory/article_file.h"

#include <fmt/format.h>

#include "core/docx.h"
#include "core/text_file.h"
#include "core/unicode.h"

namespace veltora::content_factory {

namespace {

constexpr std::string_view kTooLargeFile = "文件超过 20MB 上限，请拆分后再检测";
constexpr std::string_view kTooLargeBody = "docx 正文超过 64MB 上限";
constexpr std::string_view kNoDocumentXml = "不是有效的 docx 文件（缺少 word/document.xml）";

Expected<std::string, std::string> read_docx(const std::filesystem::path& path) {
  auto archive = zip::Archive::open(path);
  if (!archive) {
    const auto& e = archive.error();
    return unexpected(fmt::format("{}{}", e.kind != zip::OpenError::Kind::Archive ? "打开文件失败：" : "读取 docx 失败：", e.text));
  }
  auto entry = zip::open_docx_document_xml(*archive, kMaxDocxBodyBytes);
  if (!entry) {
    return unexpected(std::string(entry.error().kind == zip::EntryError::Kind::TooLarge ? kTooLargeBody : kNoDocumentXml));
  }
  auto xml = entry->read_all(kMaxDocxBodyBytes);
  if (!xml) {
    return unexpected(xml.error().kind == zip::EntryError::Kind::TooLarge ? std::string(kTooLargeBody) : xml.error().text);
  }
  if (!is_valid_utf8(*xml)) return unexpected(std::string(kNotUtf8Text));
  return docx_xml_to_text(*xml);
}

}  // namespace

std::string docx_xml_to_text(std::string_view xml) {
  std::string out;
  out.reserve(xml.size() / 2);
  bool in_tag = false;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const char c = xml[i];
    if (!in_tag && xml.substr(i).starts_with("</w:p>")) {
      out += '\n';
      i += 5;
    } else if (in_tag) {
      in_tag = c != '>';
    } else if (c == '<') {
      in_tag = true;
    } else if (c != '>') {
      out += c;
    }
  }
  return out;
}

Expected<std::string, std::string> read_article_file(const std::filesystem::path& path) {
  if (lower_full(path.string()).ends_with(".docx")) return read_docx(path);
  auto text = read_text_file(path, kMaxArticleFileBytes, kTooLargeFile);
  if (text) return std::move(*text);
  std::string message = std::move(text.error());
  if (message != kTooLargeFile) message.insert(0, "读取文件失败：");
  return unexpected(std::move(message));
}

}  // namespace veltora::content_factory
