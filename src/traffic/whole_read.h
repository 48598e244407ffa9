#pragma once
// The panel's whole-read answer ({"status": true, "data": "<Base64 of up to 200 MiB>"}) read from a
// file without ever holding it as a JSON document: the top-level members are scanned, the small ones
// kept as a JSON text for judging, and the Base64 text of "DATA"/"data" decoded in chunks.
// Threads: any; each call works on the descriptors it is given.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace veltora::traffic {

// Where a string member's characters lie in the file: [begin, end), between the quotes.
struct StringSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool escaped = false;  // holds backslash escapes ("\/" from PHP's encoder)
};

struct ScannedObject {
  // The top-level members as a JSON object text, without members whose value is larger than 64 KiB;
  // the watched members that are strings appear with the empty text.
  std::string small_members;
  // The watched members present: their span when the value is a string, nullopt otherwise.
  std::map<std::string, std::optional<StringSpan>> watched;
};

// Scans the JSON text in `fd` (read with pread from offset 0). nullopt when it is not one JSON object
// followed only by white space.
std::optional<ScannedObject> scan_json_object(int fd, const std::map<std::string, bool>& watched_names);

struct DecodeOutcome {
  uint64_t bytes = 0;          // decoded bytes written
  std::string decode_error;    // the Base64 decoder's text ("Invalid byte 32, offset 4.")
  int write_errno = 0;         // a failed write to `out_fd`
  bool ok() const { return decode_error.empty() && write_errno == 0; }
};

// Decodes the (unescaped) characters of `span` as strict standard Base64, in 4-character-aligned
// chunks, and writes the bytes to `out_fd`. Error offsets count from the start of the text.
DecodeOutcome decode_base64_span(int in_fd, const StringSpan& span, int out_fd);

// Writes all of `size` bytes, retrying short writes; false with errno set on failure.
bool write_all(int fd, const char* data, size_t size);

}  // namespace veltora::traffic
