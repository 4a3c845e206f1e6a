// The Content-Disposition value of an export: a plain ASCII file name for old clients and the
// full UTF-8 name percent-encoded in `filename*` (RFC 5987).
#pragma once

#include <string>
#include <string_view>

namespace zelvor_app::exports {

// Every character of `name` that is not an ASCII letter, digit, space, "-", "." or "_" becomes
// "_" (one per character, whatever its UTF-8 length), the result trimmed of spaces; "export" when
// no ASCII letter or digit is left.
std::string export_file_stem(std::string_view name);

// Every byte of `name` other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX" with
// uppercase hexadecimal digits. `name` is taken untrimmed.
std::string rfc5987_encode(std::string_view name);

// attachment; filename="<stem>.<ext>"; filename*=UTF-8''<encoded>.<ext>  — pure ASCII.
std::string export_content_disposition(std::string_view display_name, std::string_view extension);

}  // namespace zelvor_app::exports
