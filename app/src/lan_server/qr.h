// The QR code of a text as SVG markup, for the LAN access address on the settings page.
#pragma once

#include <string>
#include <string_view>

namespace zelvor_app::lan {

// The SVG of the QR code of the UTF-8 bytes of `text`: level M, normal QR (never Micro QR), the
// smallest version that holds the data, segments and mask chosen by libqrencode. A quiet zone of
// 4 modules; one 1×1 <rect> per dark module. The empty text gives a version-1 symbol without
// data. The empty text is answered when the data does not fit version 40. Pure and thread-safe.
std::string render_qr_svg(std::string_view text);

}  // namespace zelvor_app::lan
