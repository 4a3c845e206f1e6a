// The one place that touches libqrencode.
#include "lan_server/qr.h"

#include <memory>

#include <qrencode.h>

namespace zelvor_app::lan {

namespace {

// The symbol is allocated by libqrencode and must be released by its own function, not by delete.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
// Encoding does not take over the input object, so it is released separately from the symbol made
// from it.
struct QrInputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
using QrCode = std::unique_ptr<QRcode, QrFree>;

// Gives null when the library fails, for example when the text does not fit. All three paths use
// error correction level M and version 0, which lets the library pick the smallest version that
// fits.
QrCode encode(std::string_view text) {
  if (text.empty()) {
    // QRcode_encodeString refuses the empty text; an input without segments encodes it.
    std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (!input) return nullptr;
    return QrCode(QRcode_encodeInput(input.get()));
  }
  // QRcode_encodeString stops at the first NUL and would cut the text there; QRcode_encodeData
  // takes the length instead.
  if (text.find('\0') != std::string_view::npos) {
    return QrCode(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                    0, QR_ECLEVEL_M));
  }
  // A string_view need not end in a NUL, which the C function relies on, hence the copy. The final
  // argument 1 keeps upper and lower case apart, which a token in a URL needs.
  const std::string copy(text);
  return QrCode(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

}  // namespace

// Returns an empty string on failure. Text within the length bound can still be too long for level
// M; encode() then gives null and the result is empty as well.
std::string render_qr_svg(std::string_view text) {
  if (text.size() > 7089) return {};  // beyond any version's capacity; libqrencode takes an int length
  const QrCode code = encode(text);
  if (!code || code->width <= 0) return {};
  const int w = code->width;
  // Four modules of white margin on each side, the quiet zone scanners need: a symbol 21 modules
  // wide gets a view box of 29.
  const std::string n = std::to_string(w + 8);
  std::string svg;
  // An estimate that avoids regrowing: a rect with two-digit positions takes 42 characters and
  // about half the modules are dark, so some 22 per module. The cast makes the product a size_t.
  svg.reserve(200 + static_cast<std::size_t>(w) * w * 22);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + n + "\" height=\"" + n +
         "\" fill=\"#fff\"/><g fill=\"#0f172a\">";
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      // Modules lie row by row, one byte each. Only the lowest bit tells dark from light; the
      // others describe the module's role, so the byte must be masked.
      if (code->data[y * w + x] & 1) {
        // Shifted by the margin: with 21 modules, column 0 is drawn at x 4 and column 20 at x 24,
        // leaving 25 to 28 white.
        svg +=
            "<rect x=\"" + std::to_string(x + 4) + "\" y=\"" + std::to_string(y + 4) + "\" width=\"1\" height=\"1\"/>";
      }
    }
  }
  svg += "</g></svg>";
  return svg;
}

}  // namespace zelvor_app::lan
