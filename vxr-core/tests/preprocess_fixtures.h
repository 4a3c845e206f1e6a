// Document images drawn by the preprocessing tests: passport data pages with an OCR-B machine
// readable zone, travel-permit cards with a red stripe, and a real portrait pasted in.
//
// Fonts come from Debian's fonts-ocr-b and fonts-noto-cjk; the portrait is scikit-image's
// astronaut.png (Debian's python3-skimage), which scripts/setup-deps.sh unpacks into
// $KARDELO_DEPS/test-images (or wherever $VXR_TEST_PORTRAIT points).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fixtures {

inline const char* OCR_B = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
inline const char* NOTO_SANS = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

inline std::string portrait_path() {
  if (const char* p = std::getenv("VXR_TEST_PORTRAIT"); p && *p) return p;
  const char* deps = std::getenv("KARDELO_DEPS");
  return std::string(deps && *deps ? deps : "/opt/kardelo-deps") + "/test-images/astronaut.png";
}

// The real portrait (B, G, R). Throws when it is missing (the test using it fails), since
// setup-deps provides it.
inline cv::Mat portrait() {
  const cv::Mat img = cv::imread(portrait_path(), cv::IMREAD_COLOR);
  if (img.empty()) throw std::runtime_error("portrait missing: " + portrait_path() + " (run scripts/setup-deps.sh)");
  return img;
}

// The head-and-shoulders part of the astronaut picture, as on an ID photo.
inline cv::Mat id_photo() { return portrait()(cv::Rect(130, 10, 230, 290)).clone(); }

class TextPainter {
 public:
  explicit TextPainter(const char* font) : ft_(cv::freetype::createFreeType2()) { ft_->loadFontData(font, 0); }
  // Draws `text` with its baseline-left at `origin`, glyph height `px`.
  void draw(cv::Mat& img, const std::string& text, cv::Point origin, int px,
            cv::Scalar colour = cv::Scalar(20, 20, 20)) {
    ft_->putText(img, text, origin, px, colour, -1, cv::LINE_AA, true);
  }
  int width_of(const std::string& text, int px) {
    int baseline = 0;
    return ft_->getTextSize(text, px, -1, &baseline).width;
  }

 private:
  cv::Ptr<cv::freetype::FreeType2> ft_;
};

inline const std::vector<std::string>& mrz_lines() {
  static const std::vector<std::string> lines = {"P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<",
                                                 "3123456784TWN8507153F3203087A123456789<<<<48"};
  return lines;
}

// Two OCR-B lines spanning `width` px starting at (x, y_top), each line `px` high.
inline void draw_mrz(cv::Mat& img, int x, int y_top, int width, int px) {
  TextPainter ocrb(OCR_B);
  const std::string& l0 = mrz_lines()[0];
  // Pick a glyph size whose line fills the requested width.
  int size = px;
  while (size > 6 && ocrb.width_of(l0, size) > width) --size;
  const int gap = size * 16 / 10;
  ocrb.draw(img, mrz_lines()[0], cv::Point(x, y_top), size);
  ocrb.draw(img, mrz_lines()[1], cv::Point(x, y_top + gap), size);
}

// An upright passport data page, w × h (landscape like a real data page), on a light page colour:
// portrait on the left, field labels and values, the MRZ across the bottom.
inline cv::Mat passport_page(int w = 1250, int h = 880, bool with_portrait = true) {
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(228, 236, 240));
  TextPainter sans(NOTO_SANS);
  const int margin = w / 25;
  sans.draw(page, "REPUBLIC OF CHINA  PASSPORT", cv::Point(margin, h / 20), h / 22);
  if (with_portrait) {
    cv::Mat photo;
    const int pw = w * 28 / 100;
    const int ph = pw * 290 / 230;
    cv::resize(id_photo(), photo, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
    photo.copyTo(page(cv::Rect(margin, h / 8, pw, ph)));
  }
  const int fx = margin + w * 32 / 100;
  const char* labels[] = {"Type / Code",
                          "Passport No. 312345678",
                          "Surname LIN",
                          "Given names MEI-HUA",
                          "Nationality REPUBLIC OF CHINA",
                          "Date of birth 15 JUL 1985",
                          "Sex F",
                          "Date of expiry 08 MAR 2032"};
  int y = h / 7;
  for (const char* label : labels) {
    sans.draw(page, label, cv::Point(fx, y), h / 30);
    y += h / 16;
  }
  draw_mrz(page, margin, h * 78 / 100, w - 2 * margin, h / 18);
  return page;
}

// A travel-permit card, landscape, printed as the real card is: the Chinese title on a red stripe
// along the top, a portrait on the left, the holder's Chinese and English names, sex and birth
// date, the validity, the issuing place and the permit number. `portrait` below 1 blends the portrait into the card colour (faded; gone at 0); without `title`
// the title is left out, as in a photo whose glare or blur hides it from the engine.
inline cv::Mat permit_card(int w = 1000, int h = 640, double portrait = 1.0, bool title = true) {
  cv::Mat card(h, w, CV_8UC3, cv::Scalar(235, 238, 240));
  cv::rectangle(card, cv::Rect(0, 0, w, h * 8 / 100), cv::Scalar(40, 30, 200), cv::FILLED);  // B, G, R
  TextPainter sans(NOTO_SANS);
  if (title) {
    sans.draw(card, "台湾居民来往大陆通行证", cv::Point(w * 30 / 100, h * 6 / 100), h / 25, cv::Scalar(250, 250, 250));
  }
  cv::Mat photo;
  const int pw = w * 30 / 100;
  const int ph = pw * 290 / 230;
  cv::resize(id_photo(), photo, cv::Size(pw, std::min(ph, h * 80 / 100)), 0, 0, cv::INTER_AREA);
  const cv::Rect photo_box(w / 20, h * 16 / 100, photo.cols, photo.rows);
  cv::addWeighted(photo, portrait, card(photo_box), 1.0 - portrait, 0.0, photo);
  photo.copyTo(card(photo_box));
  int y = h * 22 / 100;
  for (const char* line : {"林美華", "LIN, MEIHUA", "女   1985.07.15", "2020.01.01-2025.01.01", "福建", "01234567"}) {
    sans.draw(card, line, cv::Point(w * 42 / 100, y), h / 18);
    y += h * 12 / 100;
  }
  return card;
}

// Quarter turns clockwise, 0 … 3.
inline cv::Mat turned(const cv::Mat& img, int quarter_turns_cw) {
  cv::Mat out;
  switch (((quarter_turns_cw % 4) + 4) % 4) {
    case 1:
      cv::rotate(img, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    case 2:
      cv::rotate(img, out, cv::ROTATE_180);
      return out;
    case 3:
      cv::rotate(img, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    default:
      return img.clone();
  }
}

// Where tests may leave images for a person to look at (build tree, never committed).
inline std::filesystem::path output_dir() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "kardelo-preprocess-test";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace fixtures
