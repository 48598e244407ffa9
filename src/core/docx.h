#pragma once
// The main document part of a Word file (.docx): the archive entry "word/document.xml".

#include <cstddef>
#include <string_view>

#include "core/expected.h"
#include "core/zip_archive.h"

namespace veltora::zip {

inline constexpr std::string_view kDocxDocumentXml = "word/document.xml";

// The entry opened for inflating (name matched exactly). Callers treat every failure but TooLarge
// (missing, encrypted, unsupported compression, damaged header) as one outcome.
Expected<Entry, EntryError> open_docx_document_xml(Archive& archive, std::size_t cap);

}  // namespace veltora::zip
