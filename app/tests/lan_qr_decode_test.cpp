// QR codes read back by a real decoder: the SVG drawn to PNG by rsvg-convert and decoded by
// zbarimg gives the text again, up to the capacity of version 40 at level M.
#include <gtest/gtest.h>

#include <regex>

#include "kardelo_test/temp_dir.h"
#include "lan_server/qr.h"
#include "support/lan_fixture.h"

namespace {

using namespace lan_test;
using zelvor_app::lan::render_qr_svg;

class LanQrDecode : public ::testing::Test {
 protected:
  // Draws `svg` `pixels` wide and answers what zbarimg reads from it.
  std::string decode(const std::string& svg, int pixels) {
    std::ofstream(dir_ / "qr.svg") << svg;
    const std::string draw = "rsvg-convert -w " + std::to_string(pixels) + " -b white " +
                             quoted((dir_ / "qr.svg").string()) + " -o " + quoted((dir_ / "qr.png").string()) +
                             " 2>/dev/null";
    if (std::system(draw.c_str()) != 0) return "<rsvg-convert failed>";
    const std::string read = "zbarimg -q --raw " + quoted((dir_ / "qr.png").string()) + " > " +
                             quoted((dir_ / "out.txt").string()) + " 2>/dev/null";
    if (std::system(read.c_str()) != 0) return "<zbarimg found nothing>";
    std::string text = read_all(dir_ / "out.txt");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  static int canvas(const std::string& svg) {
    std::smatch m;
    const std::regex box("viewBox=\"0 0 (\\d+) \\1\"");
    return std::regex_search(svg, m, box) ? std::stoi(m[1]) : 0;
  }
  kardelo_test::TempDir tmp_{"kardelo-qr"};
  fs::path dir_ = tmp_.path();
};

TEST_F(LanQrDecode, AccessAddressesComeBack) {
  for (const std::string& text : std::vector<std::string>{
           "http://192.168.1.20:9898/?t=" + std::string(64, 'a'),
           std::string("http://10.0.0.1:1/?t=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
           std::string("HELLO 123")}) {
    SCOPED_TRACE(text);
    const std::string svg = render_qr_svg(text);
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(decode(svg, 8 * canvas(svg)), text);
  }
}

TEST_F(LanQrDecode, CapacityOfVersionFortyInByteMode) {
  std::string text(2331, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const std::string svg = render_qr_svg(text);
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(canvas(svg), 185);
  EXPECT_EQ(decode(svg, 6 * 185), text);
  EXPECT_EQ(render_qr_svg(text + "y"), "");
}

}  // namespace
