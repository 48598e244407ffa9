#include "content_factory/export.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <system_error>

#include "core/markup.h"
#include "core/refusal.h"
#include "core/staged_file.h"
#include "core/unicode.h"

namespace veltora::content_factory {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kFont = "Noto Sans SC";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The lines of a text: split at line feeds (a CR before the LF goes with it), no empty last line
// after a final LF, every line trimmed of Unicode white space.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(trim_ws(line));
    start = end + 1;
  }
  return lines;
}

bool is_meta_line(std::string_view line, bool images_too) {
  static constexpr std::array<std::string_view, 9> kPrefixes = {
      "title:", "description:", "pubDate:", "tag:", "cover:", "related:", "faqs:", "- q:", "a:"};
  if (line == "---") return true;
  for (std::string_view prefix : kPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return images_too && line.starts_with("![");
}

void strip_leading(std::string& line, char mark) {
  const size_t n = line.find_first_not_of(mark);
  line.erase(0, n == std::string::npos ? line.size() : n);
}

void remove_all(std::string& line, std::string_view what) {
  for (size_t pos = line.find(what); pos != std::string::npos; pos = line.find(what, pos)) line.erase(pos, what.size());
}

// [text](target) -> text, from the left, until the first bracket that is no such link.
void unlink(std::string& line) {
  for (;;) {
    const size_t open = line.find('[');
    if (open == std::string::npos) return;
    const size_t close = line.find(']', open + 1);
    if (close == std::string::npos || close + 1 >= line.size() || line[close + 1] != '(') return;
    const size_t end = line.find(')', close);
    if (end == std::string::npos) return;
    line = line.substr(0, open) + line.substr(open + 1, close - open - 1) + line.substr(end + 1);
  }
}

// Characters XML 1.0 does not allow (C0 controls but tab, LF and CR; U+FFFE, U+FFFF): Word and
// LibreOffice refuse a document that holds one, so they are left out.
std::string xml_allowed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Concatenation by appending (chains of operator+ trip GCC's bounds warning at -O2).
std::string cat(std::initializer_list<std::string_view> texts) {
  size_t size = 0;
  for (std::string_view text : texts) size += text.size();
  std::string out;
  out.reserve(size);
  for (std::string_view text : texts) out.append(text);
  return out;
}

std::string fonts(bool complex_script) {
  std::string out = cat({"<w:rFonts w:ascii=\"", kFont, "\" w:hAnsi=\"", kFont, "\" w:eastAsia=\"", kFont, "\""});
  if (complex_script) out.append(cat({" w:cs=\"", kFont, "\""}));
  out.append("/>");
  return out;
}

std::string paragraph(std::string_view paragraph_props, std::string_view run_props, std::string_view text) {
  return cat({"<w:p><w:pPr>", paragraph_props, run_props, "</w:pPr><w:r>", run_props, "<w:t xml:space=\"preserve\">",
              xml_escape(text), "</w:t></w:r></w:p>"});
}

std::string title_paragraph(std::string_view title) {
  const std::string props = cat({"<w:rPr>", fonts(false), "<w:b/><w:sz w:val=\"40\"/></w:rPr>"});
  return paragraph("<w:pStyle w:val=\"Title\"/><w:spacing w:after=\"300\"/>", props, title);
}

std::string body_paragraph(std::string_view text, bool heading) {
  const std::string props =
      cat({"<w:rPr>", fonts(true), heading ? "<w:sz w:val=\"32\"/><w:b/>" : "<w:sz w:val=\"21\"/>", "</w:rPr>"});
  return paragraph("<w:spacing w:after=\"200\"/>", props, text);
}

std::string document_xml(std::string_view title, std::string_view body) {
  std::string out = cat({kDeclaration, "<w:document xmlns:w=\"", kMainNs, "\"><w:body>", title_paragraph(title)});
  for (std::string_view line : trimmed_lines(body)) {
    if (line.empty() || is_meta_line(line, true)) continue;
    if (line.front() == '#') {
      line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
      line = trim_ws(line);
      if (line.empty()) continue;
      out.append(body_paragraph(line, true));
    } else {
      out.append(body_paragraph(line, false));
    }
  }
  out.append(
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1440\" w:bottom=\"1440\" w:left=\"1701\" w:right=\"1417\"/></w:sectPr></w:body></w:document>");
  return out;
}

std::string content_types_xml() {
  return cat({kDeclaration,
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
              "  <Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
              "  <Override PartName=\"/word/styles.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>\n"
              "</Types>"});
}

std::string relationships_xml(std::string_view type, std::string_view target) {
  return cat({kDeclaration, "<Relationships xmlns=\"", kRelsNs, "\">\n  <Relationship Id=\"rId1\" Type=\"", kRelType, type,
              "\" Target=\"", target, "\"/>\n</Relationships>"});
}

std::string styles_xml() {
  return cat({kDeclaration, "<w:styles xmlns:w=\"", kMainNs,
              "\">\n"
              "  <w:docDefaults>\n"
              "    <w:rPrDefault>\n"
              "      <w:rPr>\n"
              "        ",
              fonts(false),
              "\n"
              "        <w:sz w:val=\"21\"/>\n"
              "      </w:rPr>\n"
              "    </w:rPrDefault>\n"
              "  </w:docDefaults>\n"
              "</w:styles>"});
}

[[noreturn]] void zip_failure(zip_error_t* error) { throw Refusal(zip_error_strerror(error)); }

// The archive of the parts in order: Deflate, dated 1980-01-01 00:00:00, no folder entries.
std::string zip_bytes(const std::vector<DocxPart>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) zip_failure(&error);  // out of memory: nothing to release
  struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
  };
  std::unique_ptr<zip_source_t, SourceFree> keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Refusal(text);
  }
  zip_source_keep(buffer);  // the archive's close would free it otherwise
  const auto fail_in_archive = [&] {
    const std::string text = zip_strerror(archive);
    zip_discard(archive);
    throw Refusal(text);
  };
  for (const DocxPart& part : parts) {
    zip_source_t* data = zip_source_buffer(archive, part.text.data(), part.text.size(), 0);
    if (data == nullptr) fail_in_archive();
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      fail_in_archive();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(archive, i, 0, 0x0021, 0) != 0) {
      fail_in_archive();
    }
  }
  if (zip_close(archive) != 0) fail_in_archive();

  std::string out;
  if (zip_source_open(buffer) != 0) zip_failure(zip_source_error(buffer));
  char chunk[1 << 14];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer);
      zip_failure(zip_source_error(buffer));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  zip_source_close(buffer);
  return out;
}

ExportResult write_export(const std::string& output_path, std::string_view content, std::string format) {
  const fs::path path(output_path);
  const ChosenFile target = chosen_output_file(output_path);  // its refusals name the path already
  try {
    StagedFile file(target.dir, target.name, {.create_folder = false, .replace_existing = true});
    file.write(content);
    file.commit();
  } catch (const std::runtime_error& e) {
    throw Refusal(write_failed_text(path, e.what()));
  }
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return {output_path, std::move(format), ec ? 0 : static_cast<uint64_t>(size)};
}

}  // namespace

std::string compose_markdown(std::string_view title, std::string_view body) { return cat({"# ", title, "\n\n", body}); }

std::string markdown_to_plain_text(std::string_view text) {
  std::string out;
  for (std::string_view trimmed : trimmed_lines(text)) {
    if (trimmed.empty() || is_meta_line(trimmed, false)) continue;
    std::string line(trimmed);
    strip_leading(line, '#');
    strip_leading(line, '!');
    remove_all(line, "**");
    unlink(line);
    if (trim_ws(line).empty()) continue;
    out += line;
    out += '\n';
  }
  return out;
}

std::string docx_document_rels() { return relationships_xml("styles", "styles.xml"); }

std::vector<DocxPart> docx_parts(std::string_view title, std::string_view body) {
  std::vector<DocxPart> parts(5);
  parts[0] = {"[Content_Types].xml", content_types_xml()};
  parts[1] = {"_rels/.rels", relationships_xml("officeDocument", "word/document.xml")};
  parts[2] = {"word/_rels/document.xml.rels", docx_document_rels()};
  parts[3] = {"word/styles.xml", styles_xml()};
  parts[4] = {"word/document.xml", document_xml(xml_allowed(title), xml_allowed(body))};
  return parts;
}

ExportResult export_markdown(std::string_view title, std::string_view body, const std::string& output_path) {
  return write_export(output_path, compose_markdown(title, body), "markdown");
}

ExportResult export_plain_text(std::string_view title, std::string_view body, const std::string& output_path) {
  return write_export(output_path, markdown_to_plain_text(compose_markdown(title, body)), "plain_text");
}

ExportResult build_docx(std::string_view title, std::string_view body, const std::string& output_path) {
  return write_export(output_path, zip_bytes(docx_parts(title, body)), "docx");
}

}  // namespace veltora::content_factory
