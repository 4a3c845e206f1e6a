// The benchmark batch: document photos like those an office takes with a phone, drawn from the
// tests' rendered passport pages and travel-permit cards (passport pages on a table at 12 MP,
// held sideways or upside down, flat-bed scans, low-resolution shots, a page whose zone is out of
// frame, the holder's travel-permit card printed as the real card is, photographed and scanned).
// Shared by the benchmarks that read the batch.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "preprocess_fixtures.h"
#include "support/documents.h"

namespace bench_batch {

// Kinds of photo in the batch, drawn in turn.
inline constexpr int PHOTO_KINDS = 8;

// `doc` photographed on a wooden table: scaled so its longer side is `fill` of the canvas's,
// tilted by `tilt_deg`, in mild perspective (the far edge `perspective` narrower), under uneven
// light, with sensor noise.
inline cv::Mat on_table(const cv::Mat& doc, cv::Size canvas, double fill, double tilt_deg, double perspective,
                        cv::Scalar table, double noise_sigma, std::uint64_t seed) {
  cv::Mat out(canvas, CV_8UC3, table);
  // Light falling off toward one corner.
  cv::Mat light(canvas, CV_32F);
  for (int y = 0; y < canvas.height; ++y) {
    float* row = light.ptr<float>(y);
    for (int x = 0; x < canvas.width; ++x) {
      row[x] = 1.0f - 0.18f * static_cast<float>(x + y) / static_cast<float>(canvas.width + canvas.height);
    }
  }
  const double scale = fill * std::max(canvas.width, canvas.height) / static_cast<double>(std::max(doc.cols, doc.rows));
  const double hw = doc.cols * scale / 2, hh = doc.rows * scale / 2;
  const double a = tilt_deg * CV_PI / 180.0;
  const cv::Point2d c(canvas.width / 2.0, canvas.height / 2.0);
  const double top = hw * (1.0 - perspective);
  const std::vector<cv::Point2d> corners{{-top, -hh}, {top, -hh}, {hw, hh}, {-hw, hh}};
  std::vector<cv::Point2f> dst;
  for (const cv::Point2d& p : corners) {
    dst.emplace_back(static_cast<float>(c.x + p.x * std::cos(a) - p.y * std::sin(a)),
                     static_cast<float>(c.y + p.x * std::sin(a) + p.y * std::cos(a)));
  }
  const std::vector<cv::Point2f> src{
      {0, 0}, {float(doc.cols), 0}, {float(doc.cols), float(doc.rows)}, {0, float(doc.rows)}};
  cv::warpPerspective(doc, out, cv::getPerspectiveTransform(src, dst), canvas, cv::INTER_CUBIC, cv::BORDER_TRANSPARENT);
  std::vector<cv::Mat> planes;
  cv::split(out, planes);
  for (cv::Mat& p : planes) {
    cv::Mat f;
    p.convertTo(f, CV_32F);
    f = f.mul(light);
    f.convertTo(p, CV_8U);
  }
  cv::merge(planes, out);
  if (noise_sigma > 0) {
    cv::Mat noise(canvas, CV_16SC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::NORMAL, 0, noise_sigma);
    cv::Mat wide;
    out.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(out, CV_8UC3);
  }
  return out;
}

// Holder `i` of the batch: six Taiwan names in turn, the English name spelled from the Chinese one
// as a Taiwan passport spells it, with a Taiwan ID number that passes its check.
inline kardelo_test::Person person(int i) {
  static const char* const SURNAMES[] = {"LIN", "CHEN", "HUANG", "CHANG", "LI", "WANG"};
  static const char* const GIVEN[] = {"MEI LING", "CHIH MING", "SHU FEN", "CHIA HAO", "YA TING", "CHIEN HUNG"};
  static const char* const CHINESE[] = {"林美玲", "陳志明", "黃淑芬", "張家豪", "李雅婷", "王建宏"};
  // As the mainland's travel permit prints them.
  static const char* const SIMPLIFIED[] = {"林美玲", "陈志明", "黄淑芬", "张家豪", "李雅婷", "王建宏"};
  const int k = i % 6;
  const std::string serial = std::to_string(10 + i % 90);
  const char sex = k % 2 ? 'M' : 'F';
  const std::string id_number = kardelo_test::taiwan_id_of(std::string(sex == 'M' ? "A1" : "A2") + "23456" + serial);
  kardelo_test::Person p{SURNAMES[k], GIVEN[k], CHINESE[k], "3123456" + serial, "850715", sex, "320308", id_number};
  p.permit_chinese_name = SIMPLIFIED[k];
  return p;
}

// The number printed on the travel-permit card of photo `i`: eight digits, not read as a date.
inline std::string permit_number(int i) { return "512345" + std::to_string(10 + i % 90); }

struct Photo {
  std::string name;
  std::string bytes;  // JPEG or PNG
};

// Photo `i` of the batch: eight kinds in turn.
inline Photo draw_photo(int i) {
  const kardelo_test::Person p = person(i);
  const std::string stem = "photo" + std::to_string(100 + i);
  const std::uint64_t seed = 1000 + static_cast<std::uint64_t>(i);
  const cv::Scalar wood(60, 85, 115), dark(40, 40, 45), white(248, 248, 248);
  cv::Mat img;
  bool png = false;
  switch (i % PHOTO_KINDS) {
    case 0:  // passport page on the table, 12 MP landscape
      img = on_table(kardelo_test::passport_page_of(p, i % 7), {4032, 3024}, 0.78, 3.0, 0.04, wood, 4, seed);
      break;
    case 1:  // the same held sideways: portrait photo of a page turned a quarter
      img = fixtures::turned(
          on_table(kardelo_test::passport_page_of(p, i % 7), {4032, 3024}, 0.8, -2.0, 0.03, dark, 4, seed), 1);
      break;
    case 2:  // travel-permit card on the table
      img = on_table(kardelo_test::permit_card_of(p, permit_number(i)), {4000, 3000}, 0.62, -2.5, 0.05, wood, 4, seed);
      break;
    case 3:  // passport page on a flat-bed scan of an A4 sheet, 300 dpi
      img = on_table(kardelo_test::passport_page_of(p, i % 7), {2480, 3508}, 0.55, 0.6, 0.0, white, 1.5, seed);
      break;
    case 4:  // low-resolution photo
      img = on_table(kardelo_test::passport_page_of(p, i % 7), {1280, 960}, 0.85, 2.0, 0.03, wood, 3, seed);
      break;
    case 5:  // passport page upside down
      img = fixtures::turned(
          on_table(kardelo_test::passport_page_of(p, i % 7), {4032, 3024}, 0.8, 1.5, 0.03, dark, 4, seed), 2);
      break;
    case 6:  // passport page whose zone is out of the picture: it takes the second reading
      img = on_table(kardelo_test::without_zone(kardelo_test::passport_page_of(p, i % 7)), {3264, 2448}, 0.8, -1.0,
                     0.03, wood, 4, seed);
      break;
    default:  // travel-permit card scanned to PNG
      img =
          on_table(kardelo_test::permit_card_of(p, permit_number(i)), {3508, 2480}, 0.45, -0.8, 0.0, white, 1.5, seed);
      png = true;
      break;
  }
  std::vector<unsigned char> buf;
  if (png) {
    cv::imencode(".png", img, buf, {cv::IMWRITE_PNG_COMPRESSION, 3});
  } else {
    cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 92});
  }
  return {stem + (png ? ".png" : ".jpg"), std::string(buf.begin(), buf.end())};
}

}  // namespace bench_batch
