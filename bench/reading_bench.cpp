// What a whole recognition run reads right, with the real models: the benchmark batch (as the
// pipeline benchmark draws it), a set of rendered passport pages in the poses that lose a zone
// (tilted, in perspective, upside down, the zone out of frame), a set of other states' data pages
// (each name printed on a line of its own under its label, no Chinese name) and a set of Taiwan
// pages whose given names start with a vowel or Y right after the zone's "<<"; each photo a row
// of its own.
//
// For every passport photo the row is compared with the person drawn on the page: a row at all,
// a zone that validates, the passport number, the English name and the Chinese name; a row whose
// name is wrong and carries no review flag, and one wrong in any of those values without a flag,
// are counted apart (the errors an operator cannot catch). So are the rows whose English name, or
// whose Chinese name, is right and which carry `name_review` all the same, and those whose names
// are both right and carry it (the false flags, which cost the operator a look for nothing; a
// row with one name right and the other wrong is flagged rightly). Permit photos count their
// rows and flags and compare both names with the card's holder the same way (the Chinese name as the card
// prints it, in simplified characters). The run is set up as the program sets it up, turned
// preprocessing included. Figures per set, then the total and the false-flag rates.
//
// usage: reading_bench [--photos N]     (batch size, default 48, 0 for the rendered sets alone;
//                                        models from $VXR_PPOCR_DIR)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "batch.h"
#include "engine/ppocr/ppocr_engine.h"
#include "kardelo_test/temp_dir.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "project/scrambled_store.h"
#include "recognition/mapping.h"
#include "support/documents.h"

namespace {

namespace fs = std::filesystem;

struct Expected {
  std::string set;  // "batch", "rendered", "states" or "vowels"
  std::string kind;
  bool passport = false;
  kardelo_test::Person person;
};

struct Drawn {
  std::string name;
  std::string bytes;
  Expected expected;
};

// A page turned by `deg` degrees about its centre on a white background large enough to hold it.
cv::Mat tilted_on_white(const cv::Mat& page, double deg) {
  const cv::Point2f c(page.cols / 2.0f, page.rows / 2.0f);
  cv::Mat m = cv::getRotationMatrix2D(c, deg, 1.0);
  const cv::Rect2f bounds = cv::RotatedRect(c, page.size(), static_cast<float>(deg)).boundingRect2f();
  m.at<double>(0, 2) += bounds.width / 2.0 - c.x;
  m.at<double>(1, 2) += bounds.height / 2.0 - c.y;
  cv::Mat out;
  cv::warpAffine(page, out, m, bounds.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar(250, 250, 250));
  return out;
}

std::string jpeg(const cv::Mat& img) {
  std::vector<unsigned char> buf;
  cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 92});
  return std::string(buf.begin(), buf.end());
}

// Rendered passport `i`: six poses in turn.
Drawn rendered_passport(int i) {
  const kardelo_test::Person p = bench_batch::person(i + 7);
  const cv::Mat page = kardelo_test::passport_page_of(p, i % 5);
  const cv::Scalar wood(60, 85, 115);
  static const char* const KINDS[] = {"upright", "tilted 3°", "tilted -5°", "perspective", "upside down", "no zone"};
  cv::Mat img;
  switch (i % 6) {
    case 0:
      img = page;
      break;
    case 1:
      img = tilted_on_white(page, 3.0);
      break;
    case 2:
      img = tilted_on_white(page, -5.0);
      break;
    case 3:
      img = bench_batch::on_table(page, {3264, 2448}, 0.8, 2.0, 0.12, wood, 3, 77 + i);
      break;
    case 4:
      img = fixtures::turned(page, 2);
      break;
    default:
      img = kardelo_test::without_zone(page);
      break;
  }
  return {"rendered" + std::to_string(100 + i) + ".jpg", jpeg(img), {"rendered", KINDS[i % 6], true, p}};
}

// The poses of the two name sets, in turn: upright, slightly tilted, photographed on a table,
// scanned.
cv::Mat name_set_pose(const cv::Mat& page, int i, const char** kind) {
  static const char* const KINDS[] = {"upright", "tilted -2°", "on a table", "scanned"};
  *kind = KINDS[i % 4];
  switch (i % 4) {
    case 0:
      return page;
    case 1:
      return tilted_on_white(page, -2.0);
    case 2:
      return bench_batch::on_table(page, {4032, 3024}, 0.8, 1.5, 0.04, cv::Scalar(60, 85, 115), 3, 300 + i);
    default:
      return bench_batch::on_table(page, {2480, 3508}, 0.6, 0.4, 0.0, cv::Scalar(248, 248, 248), 1.5, 300 + i);
  }
}

// Other state `i`: its data page with the names printed under their labels.
Drawn other_state_passport(int i) {
  struct Holder {
    const char *state, *state_name, *surname, *given, *number;
  };
  static const Holder HOLDERS[] = {
      {"D", "FEDERAL REPUBLIC OF GERMANY", "MUSTERMANN", "ERIKA", "C01X00T47"},
      {"USA", "UNITED STATES OF AMERICA", "SMITH", "JOHN PAUL", "561234987"},
      {"GBR", "UNITED KINGDOM", "WILLIAMS", "OLIVIA GRACE", "123987456"},
      {"FRA", "REPUBLIQUE FRANCAISE", "MARTIN", "ELODIE ANNE", "18AB45621"},
      {"NLD", "KINGDOM OF THE NETHERLANDS", "DE VRIES", "ANNA MARIA", "NX7K41PR2"},
      {"JPN", "JAPAN", "TANAKA", "YUKI", "TR4455123"},
      {"KOR", "REPUBLIC OF KOREA", "KIM", "MIN JUN", "M12345678"},
      {"CAN", "CANADA", "TREMBLAY", "EMILY", "AB1234567"},
      {"AUS", "AUSTRALIA", "NGUYEN", "ANNA", "PA9876543"},
      {"ITA", "REPUBBLICA ITALIANA", "ROSSI", "MARCO", "YA1234567"},
      {"ESP", "ESPANA", "GARCIA LOPEZ", "ISABEL", "PAB123456"},
      {"SWE", "SWEDEN", "ANDERSSON", "ERIK JOHAN", "91234567X"},
  };
  const Holder& h = HOLDERS[i % 12];
  kardelo_test::Person p{h.surname,         h.given,  "", h.number, i % 2 ? "880214" : "030917",
                         i % 2 ? 'M' : 'F', "310622", "", h.state};
  const char* kind = "";
  const cv::Mat img = name_set_pose(kardelo_test::foreign_passport_page_of(p, h.state_name, (i % 3) * 8), i, &kind);
  return {"state" + std::to_string(100 + i) + ".jpg", jpeg(img), {"states", kind, true, p}};
}

// A Taiwan holder whose given names start with a vowel or Y (the letter right after "<<"), drawn
// at random from a fixed seed, with the characters the names are spelled from.
Drawn vowel_name_passport(int i, std::mt19937& rng) {
  struct Syllable {
    const char *chinese, *latin;
  };
  static const Syllable SURNAMES[] = {{"黃", "HUANG"}, {"蔡", "TSAI"},  {"陳", "CHEN"}, {"林", "LIN"},
                                      {"王", "WANG"},  {"張", "CHANG"}, {"李", "LI"},   {"吳", "WU"},
                                      {"劉", "LIU"},   {"楊", "YANG"},  {"許", "HSU"},  {"葉", "YEH"}};
  static const Syllable FIRST[] = {{"宇", "YU"},   {"雅", "YA"},  {"怡", "YI"}, {"彥", "YEN"}, {"詠", "YUNG"},
                                   {"英", "YING"}, {"安", "AN"},  {"恩", "EN"}, {"艾", "AI"},  {"昀", "YUN"},
                                   {"元", "YUAN"}, {"耀", "YAO"}, {"郁", "YU"}, {"亞", "YA"}};
  static const Syllable SECOND[] = {{"祥", "HSIANG"}, {"婷", "TING"},  {"軒", "HSUAN"}, {"文", "WEN"},
                                    {"君", "CHUN"},   {"涵", "HAN"},   {"華", "HUA"},   {"明", "MING"},
                                    {"豪", "HAO"},    {"晴", "CHING"}, {"安", "AN"},    {"恩", "EN"}};
  const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const Syllable& s = SURNAMES[pick(std::size(SURNAMES))];
  const Syllable& a = FIRST[pick(std::size(FIRST))];
  const Syllable& b = SECOND[pick(std::size(SECOND))];
  const std::string suffix = std::to_string(10 + i % 90);
  kardelo_test::Person p{s.latin,
                         std::string(a.latin) + " " + b.latin,
                         std::string(s.chinese) + a.chinese + b.chinese,
                         "3456789" + suffix,
                         "910305",
                         i % 2 ? 'M' : 'F',
                         "330120",
                         kardelo_test::taiwan_id_of(std::string(i % 2 ? "F1" : "F2") + "23456" + suffix)};
  const char* kind = "";
  const cv::Mat img = name_set_pose(kardelo_test::passport_page_of(p, i % 5), i, &kind);
  return {"vowel" + std::to_string(100 + i) + ".jpg", jpeg(img), {"vowels", kind, true, p}};
}

Drawn batch_photo(int i) {
  bench_batch::Photo photo = bench_batch::draw_photo(i);
  const int kind = i % bench_batch::PHOTO_KINDS;
  const bool passport = kind != 2 && kind != 7;
  return {photo.name,
          std::move(photo.bytes),
          {"batch", passport ? "passport" : "permit", passport, bench_batch::person(i)}};
}

std::string value(const zelvor_app::ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

// The row writes a Taiwan holder's given names hyphenated, other states' as the zone spells them.
std::string expected_english(const kardelo_test::Person& p) {
  std::string given = p.given_names;
  if (p.state == "TWN") {
    for (char& c : given)
      if (c == ' ') c = '-';
  }
  return p.surname + ", " + given;
}

// The review flags a row carries, as the per-row lines show them: " (flagged: name, field)".
std::string flags_of(const zelvor_app::ResultRow& row) {
  std::string out;
  for (const auto& [key, label] :
       {std::pair{"name_review", "name"}, {"field_review", "field"}, {"doc_type_review", "document type"}})
    if (value(row, key) == "1") out += (out.empty() ? " (flagged: " : ", ") + std::string(label);
  return out.empty() ? out : out + ")";
}

struct Tally {
  int photos = 0, rows = 0, flagged = 0;
  int passports = 0, passport_rows = 0, validated = 0, number_right = 0, english_right = 0, chinese_right = 0;
  int name_wrong_unflagged = 0, wrong_unflagged = 0;
  int english_right_name_review = 0, chinese_right_name_review = 0;  // passports
  int names_right = 0, names_right_name_review = 0;                  // passports, every name right
  int permits = 0, permit_rows = 0, permit_english_right = 0, permit_chinese_right = 0;
  int permit_english_right_name_review = 0, permit_chinese_right_name_review = 0, permit_name_wrong_unflagged = 0;
  void add(const Tally& o) {
    photos += o.photos, rows += o.rows, flagged += o.flagged, passports += o.passports;
    passport_rows += o.passport_rows, validated += o.validated, number_right += o.number_right;
    english_right += o.english_right, chinese_right += o.chinese_right;
    name_wrong_unflagged += o.name_wrong_unflagged, wrong_unflagged += o.wrong_unflagged;
    english_right_name_review += o.english_right_name_review, chinese_right_name_review += o.chinese_right_name_review;
    names_right += o.names_right, names_right_name_review += o.names_right_name_review;
    permits += o.permits, permit_rows += o.permit_rows, permit_english_right += o.permit_english_right;
    permit_chinese_right += o.permit_chinese_right;
    permit_english_right_name_review += o.permit_english_right_name_review;
    permit_chinese_right_name_review += o.permit_chinese_right_name_review;
    permit_name_wrong_unflagged += o.permit_name_wrong_unflagged;
  }
};

void print_tally(const std::string& label, const Tally& t) {
  std::printf(
      "%-22s photos %3d  rows %3d  flagged %3d | passports %3d: rows %3d, zone validated %3d, number right "
      "%3d, English name right %3d, Chinese name right %3d, name wrong without a flag %d, any value wrong "
      "without a flag %d, English right but name_review %d, Chinese right but name_review %d, both right %d but "
      "name_review %d",
      label.c_str(), t.photos, t.rows, t.flagged, t.passports, t.passport_rows, t.validated, t.number_right,
      t.english_right, t.chinese_right, t.name_wrong_unflagged, t.wrong_unflagged, t.english_right_name_review,
      t.chinese_right_name_review, t.names_right, t.names_right_name_review);
  if (t.permits > 0) {
    std::printf(
        " | permits %3d: rows %3d, English name right %3d, Chinese name right %3d, name wrong without a flag %d, "
        "English right but name_review %d, Chinese right but name_review %d",
        t.permits, t.permit_rows, t.permit_english_right, t.permit_chinese_right, t.permit_name_wrong_unflagged,
        t.permit_english_right_name_review, t.permit_chinese_right_name_review);
  }
  std::printf("\n");
}

// `flagged` of `right` as a percentage, "-" when no name was right.
std::string share(int flagged, int right) {
  if (right == 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * flagged / right);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int batch_size = 48;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--photos") batch_size = std::atoi(argv[i + 1]);
  const char* models = std::getenv("VXR_PPOCR_DIR");
  if (!models) {
    std::fprintf(stderr, "VXR_PPOCR_DIR is not set (source the dependency env.sh)\n");
    return 1;
  }
  auto engine = vxr_core::engine::ppocr::PpocrEngine::load(models);
  if (!engine.ok()) {
    std::fprintf(stderr, "%s\n", engine.message().c_str());
    return 1;
  }

  kardelo_test::TempDir dir;
  std::vector<Drawn> drawn;
  for (int i = 0; i < batch_size; ++i) drawn.push_back(batch_photo(i));
  for (int i = 0; i < 12; ++i) drawn.push_back(rendered_passport(i));
  for (int i = 0; i < 12; ++i) drawn.push_back(other_state_passport(i));
  std::mt19937 rng(20260);
  for (int i = 0; i < 12; ++i) drawn.push_back(vowel_name_passport(i, rng));
  std::map<std::string, Expected> expected;
  std::vector<fs::path> photos;
  for (Drawn& d : drawn) {
    const fs::path photo = dir.path() / d.name;
    if (auto w = vxr_core::project::write_encrypted(photo, d.bytes); !w) {
      std::fprintf(stderr, "%s\n", w.message().c_str());
      return 1;
    }
    photos.push_back(photo);
    expected[d.name] = d.expected;
  }
  drawn.clear();

  zelvor_app::DesktopServices services;
  zelvor_app::AppHandle app(services);
  auto state = std::make_unique<zelvor_app::AppState>();
  state->data_dir = dir.path();
  app.manage(std::move(state));
  zelvor_app::ProcessingJob job;
  job.app = &app;
  job.project_id = "bench";
  job.image_paths = photos;
  job.total = photos.size();
  job.primary_engine = *engine;
  job.preprocess = [](const fs::path& photo) {
    return zelvor_app::preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{});
  };
  job.preprocess_plain = [](const fs::path& photo) {
    return zelvor_app::preprocess_image_task(
        photo, zelvor_app::without_enhancement_chain(vxr_core::preprocess::PreprocessOptions{}),
        zelvor_app::PLAIN_WORKING_IMAGE_EXTENSION);
  };
  job.preprocess_turned = [](const fs::path& photo, zelvor_app::PageTurn turn) {
    return zelvor_app::preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{},
                                             zelvor_app::TURNED_PREPROCESSED_IMAGE_EXTENSION, turn);
  };
  job.map_row = [](auto type, const auto& fields, const auto& mrz, const std::string& name) {
    return zelvor_app::recognition::map_engine_output(type, zelvor_app::ResultRow(fields.begin(), fields.end()), mrz,
                                                      name);
  };
  std::vector<zelvor_app::ResultRow> rows;
  std::mutex m;
  job.merge_rows = [&](const std::vector<zelvor_app::ResultRow>& add) -> vxr_core::Status {
    std::lock_guard g(m);
    rows.insert(rows.end(), add.begin(), add.end());
    return {};
  };
  zelvor_app::run_processing_job(std::move(job));

  std::map<std::string, const zelvor_app::ResultRow*> by_photo;
  for (const auto& row : rows) by_photo[value(row, "source_files")] = &row;
  std::map<std::string, Tally> tallies;  // by set and kind
  std::printf("reading benchmark: %zu photos, %zu rows\n", photos.size(), rows.size());
  for (const auto& [name, e] : expected) {
    Tally t;
    t.photos = 1;
    auto it = by_photo.find(name);
    const zelvor_app::ResultRow* row = it == by_photo.end() ? nullptr : it->second;
    if (row) {
      t.rows = 1;
      t.flagged = zelvor_app::needs_review(*row) ? 1 : 0;
    }
    const bool name_review = row && value(*row, "name_review") == "1";
    if (e.passport) {
      t.passports = 1;
      if (row && !value(*row, "passport_source").empty()) {
        t.passport_rows = 1;
        t.validated = value(*row, "mrz_validated") == "true";
        t.number_right = value(*row, "passport_number") == e.person.passport_number;
        t.english_right = value(*row, "english_name") == expected_english(e.person);
        t.chinese_right = value(*row, "chinese_name") == e.person.chinese_name;
        const bool wrong_name = (!value(*row, "english_name").empty() && !t.english_right) ||
                                (!value(*row, "chinese_name").empty() && !t.chinese_right);
        const bool wrong_value = wrong_name || (!value(*row, "passport_number").empty() && !t.number_right);
        t.name_wrong_unflagged = wrong_name && !t.flagged;
        t.wrong_unflagged = wrong_value && !t.flagged;
        t.english_right_name_review = t.english_right && name_review;
        t.chinese_right_name_review = t.chinese_right && name_review;
        t.names_right = t.english_right && t.chinese_right;
        t.names_right_name_review = t.names_right && name_review;
      }
      if (!row || !t.validated || !t.english_right || !t.chinese_right || t.english_right_name_review ||
          t.chinese_right_name_review) {
        const std::string zone = row ? value(*row, "mrz_raw") : std::string();
        std::printf("  %-16s %-12s mrz=%-6s number=%-10s english=%-18s chinese=%s%s  (want %s; zone line 1 %s)\n",
                    name.c_str(), e.kind.c_str(), row ? value(*row, "mrz_validated").c_str() : "-",
                    row ? value(*row, "passport_number").c_str() : "-", row ? value(*row, "english_name").c_str() : "-",
                    row ? value(*row, "chinese_name").c_str() : "-", row ? flags_of(*row).c_str() : "",
                    expected_english(e.person).c_str(), zone.empty() ? "-" : zone.substr(0, zone.find('|')).c_str());
      }
    } else {
      t.permits = 1;
      const std::string want_english = kardelo_test::permit_english_name(e.person);
      if (row && !value(*row, "taibaozheng_source").empty()) {
        t.permit_rows = 1;
        t.permit_english_right = value(*row, "english_name") == want_english;
        t.permit_chinese_right = value(*row, "chinese_name") == kardelo_test::permit_chinese_name_of(e.person);
        const bool wrong_name = (!value(*row, "english_name").empty() && !t.permit_english_right) ||
                                (!value(*row, "chinese_name").empty() && !t.permit_chinese_right);
        t.permit_name_wrong_unflagged = wrong_name && !t.flagged;
        t.permit_english_right_name_review = t.permit_english_right && name_review;
        t.permit_chinese_right_name_review = t.permit_chinese_right && name_review;
      }
      if (!t.permit_rows || !t.permit_english_right || !t.permit_chinese_right || t.permit_english_right_name_review ||
          t.permit_chinese_right_name_review) {
        std::printf("  %-16s %-12s number=%-10s english=%-18s chinese=%s%s  (want %s, %s)\n", name.c_str(),
                    e.kind.c_str(), row ? value(*row, "taibaozheng_number").c_str() : "-",
                    row ? value(*row, "english_name").c_str() : "-", row ? value(*row, "chinese_name").c_str() : "-",
                    row ? flags_of(*row).c_str() : " (no row)", want_english.c_str(), e.person.chinese_name.c_str());
      }
    }
    tallies[e.set + " " + e.kind].add(t);
    tallies[e.set].add(t);
    tallies["all"].add(t);
  }
  for (const auto& [label, t] : tallies) print_tally(label, t);
  // The false flags per set are the columns above; their rate over every set:
  const Tally& all = tallies["all"];
  std::printf(
      "name_review on right names: passports English %d of %d (%s), Chinese %d of %d (%s), both %d of %d (%s); "
      "permits English %d of %d (%s), Chinese %d of %d (%s)\n",
      all.english_right_name_review, all.english_right, share(all.english_right_name_review, all.english_right).c_str(),
      all.chinese_right_name_review, all.chinese_right, share(all.chinese_right_name_review, all.chinese_right).c_str(),
      all.names_right_name_review, all.names_right, share(all.names_right_name_review, all.names_right).c_str(),
      all.permit_english_right_name_review, all.permit_english_right,
      share(all.permit_english_right_name_review, all.permit_english_right).c_str(),
      all.permit_chinese_right_name_review, all.permit_chinese_right,
      share(all.permit_chinese_right_name_review, all.permit_chinese_right).c_str());
  return 0;
}
