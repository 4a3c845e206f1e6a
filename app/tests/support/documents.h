// Passport data pages drawn by the tests for whole recognition runs: printed fields, a Chinese
// name and a TD3 machine-readable zone with correct check digits, in OCR-B.
#pragma once

#include <algorithm>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "mrz/td3.h"
#include "preprocess_fixtures.h"
#include "text/id_numbers.h"

namespace kardelo_test {

struct Person {
  std::string surname;          // "LIN"
  std::string given_names;      // "MEI HUA"
  std::string chinese_name;     // "林美華"
  std::string passport_number;  // 9 characters
  std::string birth;            // YYMMDD
  char sex = 'F';
  std::string expiry;           // YYMMDD
  std::string personal_number;  // e.g. a Taiwan ID number
  std::string state = "TWN";    // issuing state and nationality, as the zone writes them
  // The Chinese name as the mainland's travel permit prints it, in simplified characters ("林美华");
  // empty when it is written as `chinese_name`.
  std::string permit_chinese_name;
};

// The Chinese name a travel permit card of `p` prints.
inline const std::string& permit_chinese_name_of(const Person& p) {
  return p.permit_chinese_name.empty() ? p.chinese_name : p.permit_chinese_name;
}

// `first_nine` (a letter and eight digits) with the check digit that makes it a Taiwan ID number.
inline std::string taiwan_id_of(const std::string& first_nine) {
  for (char d = '0'; d <= '9'; ++d)
    if (vxr_core::text::taiwan_id_checksum_ok(first_nine + d)) return first_nine + d;
  return first_nine + '0';  // not a letter and eight digits: no check digit makes it valid
}

inline std::string mrz_pad(std::string s, std::size_t n) {
  s.resize(n, '<');
  return s;
}

inline char check(const std::string& s) { return static_cast<char>('0' + vxr_core::mrz::mrz_check_digit(s).value()); }

// The two TD3 lines of `p`, issued by `p.state` (a one-letter code such as D is filled with `<`).
inline std::pair<std::string, std::string> td3_lines(const Person& p) {
  std::string names;
  for (char c : p.surname + "<<" + p.given_names) names += c == ' ' ? '<' : c;
  const std::string state = mrz_pad(p.state, 3);
  const std::string line1 = mrz_pad("P<" + state + names, 44);
  const std::string doc = mrz_pad(p.passport_number, 9);
  const std::string personal = mrz_pad(p.personal_number, 14);
  std::string line2 = doc + check(doc) + state + p.birth + check(p.birth) + p.sex + p.expiry + check(p.expiry) +
                      personal + check(personal);
  const std::string composite = line2.substr(0, 10) + line2.substr(13, 7) + line2.substr(21, 22);
  line2 += check(composite);
  return {line1, line2};
}

// An upright data page of `p`, 1400 × 1000, on a light page colour.
inline cv::Mat passport_page_of(const Person& p, int shift = 0, int mrz_size = 0) {
  const int w = 1400, h = 1000;
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(232, 238, 242));
  fixtures::TextPainter sans(fixtures::NOTO_SANS);
  fixtures::TextPainter ocrb(fixtures::OCR_B);
  const int m = 60 + shift;
  sans.draw(page, "中華民國護照  REPUBLIC OF CHINA  PASSPORT", cv::Point(m, 70), 40);
  cv::Mat photo;
  cv::resize(fixtures::id_photo(), photo, cv::Size(300, 380), 0, 0, cv::INTER_AREA);
  photo.copyTo(page(cv::Rect(m, 130, photo.cols, photo.rows)));
  const int fx = m + 360;
  int y = 160;
  const std::string lines[] = {"Passport No. " + p.passport_number,
                               p.chinese_name,
                               "Surname " + p.surname,
                               "Given names " + p.given_names,
                               "Nationality REPUBLIC OF CHINA",
                               "Sex " + std::string(1, p.sex)};
  for (const auto& line : lines) {
    sans.draw(page, line, cv::Point(fx, y), 34);
    y += 62;
  }
  const auto [l1, l2] = td3_lines(p);
  // OCR-B at 30 px: the preprocessing chain finds the zone and the recogniser reads both lines.
  const int size = mrz_size > 0 ? mrz_size : 30;
  ocrb.draw(page, l1, cv::Point(m, 800), size);
  ocrb.draw(page, l2, cv::Point(m, 800 + size * 16 / 10), size);
  return page;
}

// A zone date (YYMMDD) as a data page prints it: "15 JUL 1985" (years up to 40 in this century).
inline std::string printed_date(const std::string& yymmdd) {
  static const char* const MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const int yy = std::stoi(yymmdd.substr(0, 2)), mm = std::stoi(yymmdd.substr(2, 2));
  return yymmdd.substr(4, 2) + " " + MONTHS[(mm + 11) % 12] + " " + std::to_string(yy <= 40 ? 2000 + yy : 1900 + yy);
}

// An upright data page of `p` as most states print it, 1400 × 1000: a title naming the state,
// the portrait, each value on its own line under a bilingual label (type, code and number
// together; surname; given names; nationality; date of birth; sex; date of expiry) and the zone
// at the same place as on passport_page_of. No Chinese name.
inline cv::Mat foreign_passport_page_of(const Person& p, const std::string& state_name, int shift = 0) {
  const int w = 1400, h = 1000;
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(236, 240, 238));
  fixtures::TextPainter sans(fixtures::NOTO_SANS);
  fixtures::TextPainter ocrb(fixtures::OCR_B);
  const int m = 60 + shift;
  sans.draw(page, "PASSPORT  PASSEPORT  " + state_name, cv::Point(m, 70), 40);
  cv::Mat photo;
  cv::resize(fixtures::id_photo(), photo, cv::Size(300, 380), 0, 0, cv::INTER_AREA);
  photo.copyTo(page(cv::Rect(m, 130, photo.cols, photo.rows)));
  const int fx = m + 360;
  const std::pair<std::string, std::string> fields[] = {
      {"Type / Type    Code / Code    Passport No. / No du passeport",
       "P          " + p.state + "          " + p.passport_number},
      {"Surname / Nom", p.surname},
      {"Given names / Prenoms", p.given_names},
      {"Nationality / Nationalite", state_name},
      {"Date of birth / Date de naissance          Sex / Sexe", printed_date(p.birth) + "          " + p.sex},
      {"Date of expiry / Date d'expiration", printed_date(p.expiry)},
  };
  int y = 150;
  for (const auto& [label, value] : fields) {
    sans.draw(page, label, cv::Point(fx, y), 22, cv::Scalar(90, 90, 90));
    sans.draw(page, value, cv::Point(fx, y + 40), 32);
    y += 95;
  }
  const auto [l1, l2] = td3_lines(p);
  ocrb.draw(page, l1, cv::Point(m, 800), 30);
  ocrb.draw(page, l2, cv::Point(m, 848), 30);
  return page;
}

// The English name a travel permit prints for `p`: the surname, a comma and the given names run
// together ("LIN, MEIHUA").
inline std::string permit_english_name(const Person& p) {
  std::string given = p.given_names;
  given.erase(std::remove(given.begin(), given.end(), ' '), given.end());
  return p.surname + ", " + given;
}

// A travel permit card of `p`, 1580 × 1000 like the real card: its title, a red band, the
// portrait on the left, the names (Chinese as the card prints it, then English), sex and birth date, the validity, the
// issue count under its label and the permit number.
inline cv::Mat permit_card_of(const Person& p, const std::string& permit_number) {
  const int w = 1580, h = 1000;
  cv::Mat card(h, w, CV_8UC3, cv::Scalar(238, 236, 244));
  cv::rectangle(card, cv::Rect(0, 0, w, 120), cv::Scalar(60, 50, 200), cv::FILLED);  // B, G, R
  fixtures::TextPainter sans(fixtures::NOTO_SANS);
  sans.draw(card, "台湾居民来往大陆通行证", cv::Point(420, 85), 56, cv::Scalar(250, 250, 250));
  cv::Mat photo;
  cv::resize(fixtures::id_photo(), photo, cv::Size(380, 480), 0, 0, cv::INTER_AREA);
  photo.copyTo(card(cv::Rect(60, 200, photo.cols, photo.rows)));
  const std::string lines[] = {permit_chinese_name_of(p),
                               permit_english_name(p),
                               std::string(p.sex == 'M' ? "男" : "女") + "   19" + p.birth.substr(0, 2) + "." +
                                   p.birth.substr(2, 2) + "." + p.birth.substr(4, 2),
                               "2020.01.01-2030.01.01",
                               "签发次数",
                               "02"};
  int y = 250;
  for (const std::string& line : lines) {
    sans.draw(card, line, cv::Point(520, y), 46);
    y += 100;
  }
  sans.draw(card, permit_number, cv::Point(1100, 900), 52);
  return card;
}

// `doc` as a phone photographs it lying on a dark table: shrunk to `fill` of the longer side of a
// `canvas` photo, centred, with sensor noise.
inline cv::Mat on_dark_table(const cv::Mat& doc, cv::Size canvas, double fill) {
  cv::Mat out(canvas, CV_8UC3, cv::Scalar(40, 40, 45));
  const double scale = fill * std::max(canvas.width, canvas.height) / std::max(doc.cols, doc.rows);
  cv::Mat small;
  cv::resize(doc, small, cv::Size(), scale, scale, cv::INTER_AREA);
  small.copyTo(
      out(cv::Rect((canvas.width - small.cols) / 2, (canvas.height - small.rows) / 2, small.cols, small.rows)));
  cv::Mat noise(canvas, CV_16SC3);
  cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 3);
  cv::Mat wide;
  out.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(out, CV_8UC3);
  return out;
}

// `page` with its machine-readable zone covered in the page colour, as in a photo that missed
// the zone: a passport reading of it finds no zone. The zone of passport_page_of spans rows 760
// to 880.
inline cv::Mat without_zone(const cv::Mat& page) {
  cv::Mat out = page.clone();
  const int top = std::min(760, out.rows), bottom = std::min(880, out.rows);
  out(cv::Rect(0, top, out.cols, bottom - top)).setTo(cv::Scalar(232, 238, 242));
  return out;
}

inline std::string jpeg_of(const cv::Mat& img) {
  std::vector<unsigned char> buf;
  cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 92});
  return std::string(buf.begin(), buf.end());
}

}  // namespace kardelo_test
