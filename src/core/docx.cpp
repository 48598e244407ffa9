/*
 * Opens a Word archive's main document part by its exact entry name.
 */
#include "core/docx.h"

namespace veltora::zip {

Expected<Entry, EntryError> open_docx_document_xml(Archive& archive, std::size_t cap) {
  return archive.open_entry(kDocxDocumentXml, cap, NameMatch::Exact);
}

}  // namespace veltora::zip
