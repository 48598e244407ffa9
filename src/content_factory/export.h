#pragma once
// Writing an article to a file the user picked: Markdown as given, plain text with a few markers
// stripped, or a minimal Word document (one paragraph per line, heading lines bold and larger).
// Every file is built whole in memory and renamed into place, so a failed export leaves the target
// as it was; a missing folder is not created.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltora::content_factory {

struct ExportResult {
  std::string path;
  std::string format;  // "markdown", "plain_text" or "docx"
  uint64_t size_bytes = 0;  // as the file system reports it after writing; 0 when it cannot be read
};

// "# " + title + two line feeds + body, nothing changed.
std::string compose_markdown(std::string_view title, std::string_view body);

// Every kept line trimmed of markers and ended with a line feed; meta lines and empty lines dropped.
std::string markdown_to_plain_text(std::string_view text);

// The fixed relationships part "word/_rels/document.xml.rels" (287 bytes).
std::string docx_document_rels();

// The five parts of the package, in archive order, as (entry name, text).
struct DocxPart {
  std::string name;
  std::string text;
};
std::vector<DocxPart> docx_parts(std::string_view title, std::string_view body);

// The three exports to the absolute path the user chose (chosen_output_file); failures are thrown as
// Refusal with the path check's, the system's or the zip writer's text.
ExportResult export_markdown(std::string_view title, std::string_view body, const std::string& output_path);
ExportResult export_plain_text(std::string_view title, std::string_view body, const std::string& output_path);
ExportResult build_docx(std::string_view title, std::string_view body, const std::string& output_path);

}  // namespace veltora::content_factory
