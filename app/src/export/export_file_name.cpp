/*
 * Builds the download header from a display name in two forms, a reduced ASCII stem and a
 * percent-encoded UTF-8 name. Both get the same extension, which is inserted unencoded and so must
 * already be plain ASCII.
 */
#include "export/export_file_name.h"

#include "text/ascii.h"
#include "text/unicode.h"

namespace zelvor_app::exports {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string export_file_stem(std::string_view name) {
  std::string mapped;
  // Decoding to code points first gives one underscore per character: 張 is three bytes in UTF-8
  // but becomes a single "_".
  for (char32_t c : vxr_core::text::to_u32(name)) {
    const bool keep = is_ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_';
    mapped += keep ? static_cast<char>(c) : '_';
  }
  // Only the ASCII space can be left as white space at either end.
  const auto b = mapped.find_first_not_of(' ');
  if (b == std::string::npos) return "export";
  mapped = mapped.substr(b, mapped.find_last_not_of(' ') - b + 1);
  // A name such as 張三 maps to "__", which says nothing, so it falls back to "export".
  for (char c : mapped)
    if (is_ascii_alnum(static_cast<unsigned char>(c))) return mapped;
  return "export";
}

std::string rfc5987_encode(std::string_view name) {
  std::string out;
  // Unsigned bytes keep values from 0x80 up positive. The two bytes of é become %C3%A9, and a
  // space becomes %20.
  for (unsigned char c : name) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += vxr_core::text::hex_encode(&c, 1, vxr_core::text::HexCase::Upper);
    }
  }
  return out;
}

std::string export_content_disposition(std::string_view display_name, std::string_view extension) {
  std::string ext(extension);
  return "attachment; filename=\"" + export_file_stem(display_name) + "." + ext + "\"; filename*=UTF-8''" +
         rfc5987_encode(display_name) + "." + ext;
}

}  // namespace zelvor_app::exports
