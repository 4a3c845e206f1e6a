#include "recognition/romanisation.h"

#include <algorithm>

#include "recognition/pinyin.h"
#include "recognition/replace_char.h"
#include "recognition/row_map.h"
#include "text/ascii.h"

namespace zelvor_app::recognition {

// The row with the empty pinyin initial stands for readings without an initial (y, w, vowels and
// one-letter readings): the passport initial is then empty too.
const std::array<PassportInitial, 22> PASSPORT_INITIALS = {{
    {"zh", {"ch"}, 1},     {"ch", {"ch"}, 1}, {"sh", {"sh"}, 1}, {"b", {"p"}, 1},        {"p", {"p"}, 1},
    {"c", {"ts"}, 1},      {"z", {"ts"}, 1},  {"d", {"t"}, 1},   {"t", {"t"}, 1},        {"f", {"f"}, 1},
    {"g", {"k"}, 1},       {"k", {"k"}, 1},   {"h", {"h"}, 1},   {"j", {"ch", "ts"}, 2}, {"q", {"ch", "ts"}, 2},
    {"l", {"l"}, 1},       {"m", {"m"}, 1},   {"n", {"n"}, 1},   {"r", {"j"}, 1},        {"s", {"s"}, 1},
    {"x", {"hs", "s"}, 2}, {"", {""}, 1},
}};

// The final "i" has no fixed row: its added finals depend on the initial (finals_added_for).
const std::array<PassportFinal, 12> PASSPORT_FINALS = {{
    {"e", {"e", "o", "eh"}, 3},
    {"ie", {"ieh"}, 1},
    {"ue", {"ueh", "io"}, 2},
    {"\xC3\xBC"
     "e",
     {"ueh", "io"},
     2},
    {"uo", {"o", "uo"}, 2},
    {"ui", {"ui", "uei"}, 2},
    {"un", {"un"}, 1},
    {"iu", {"iu"}, 1},
    {"er", {"erh"}, 1},
    {"ong", {"ung"}, 1},
    {"ian", {"ien"}, 1},
    {"iong", {"iung"}, 1},
}};

const std::array<SurnameSpelling, 80> SURNAME_SPELLINGS = {{
    {U'\u4F55' /* 何 */, {"HO", "HE", "HOR"}, 3},
    {U'\u51AF' /* 冯 */, {"FENG", "FUNG", "PANG"}, 3},
    {U'\u99AE' /* 馮 */, {"FENG", "FUNG", "PANG"}, 3},
    {U'\u5218' /* 刘 */, {"LIU", "LAU", "LOW"}, 3},
    {U'\u5289' /* 劉 */, {"LIU", "LAU", "LOW"}, 3},
    {U'\u5353' /* 卓 */, {"CHO", "ZHUO", "CHOK", "TOH"}, 4},
    {U'\u5362' /* 卢 */, {"LU", "LOH", "LOO"}, 3},
    {U'\u76E7' /* 盧 */, {"LU", "LOH", "LOO"}, 3},
    {U'\u53F6' /* 叶 */, {"YEH", "YE", "YIP", "IP"}, 4},
    {U'\u8449' /* 葉 */, {"YEH", "YE", "YIP", "IP"}, 4},
    {U'\u5415' /* 吕 */, {"LU", "LV", "LYU", "LOO", "LUI"}, 5},
    {U'\u5442' /* 呂 */, {"LU", "LV", "LYU", "LOO", "LUI"}, 5},
    {U'\u5433' /* 吳 */, {"WU", "NG", "GOH", "WOO"}, 4},
    {U'\u5434' /* 吴 */, {"WU", "NG", "GOH", "WOO"}, 4},
    {U'\u5468' /* 周 */, {"CHOU", "ZHOU", "CHOW", "CHEW", "CHU"}, 5},
    {U'\u5510' /* 唐 */, {"TANG", "TONG"}, 2},
    {U'\u5B59' /* 孙 */, {"SUN", "SOON"}, 2},
    {U'\u5B6B' /* 孫 */, {"SUN", "SOON"}, 2},
    {U'\u5B8B' /* 宋 */, {"SUNG", "SONG"}, 2},
    {U'\u5E84' /* 庄 */, {"CHUANG", "ZHUANG", "CHNG", "CHONG"}, 4},
    {U'\u838A' /* 莊 */, {"CHUANG", "ZHUANG", "CHNG", "CHONG"}, 4},
    {U'\u5ED6' /* 廖 */, {"LIAO", "LIEW", "LIO"}, 3},
    {U'\u5F20' /* 张 */, {"CHANG", "ZHANG", "CHEONG", "TIONG"}, 4},
    {U'\u5F35' /* 張 */, {"CHANG", "ZHANG", "CHEONG", "TIONG"}, 4},
    {U'\u5F6D' /* 彭 */, {"PENG", "PANG", "PHANG"}, 3},
    {U'\u5F90' /* 徐 */, {"HSU", "XU", "CHEE", "SEAH"}, 4},
    {U'\u66F9' /* 曹 */, {"TSAO", "CAO", "CHO", "CHAO"}, 4},
    {U'\u66FE' /* 曾 */, {"TSENG", "ZENG", "TSANG", "CHAN", "CHIN"}, 5},
    {U'\u6731' /* 朱 */, {"CHU", "ZHU", "GEE", "CHEW"}, 4},
    {U'\u674E' /* 李 */, {"LEE", "LI", "LY"}, 3},
    {U'\u675C' /* 杜 */, {"TU", "DU", "TO", "TOH", "TOO"}, 5},
    {U'\u6768' /* 杨 */, {"YANG", "YEUNG", "YEO", "NEO"}, 4},
    {U'\u694A' /* 楊 */, {"YANG", "YEUNG", "YEO", "NEO"}, 4},
    {U'\u6797' /* 林 */, {"LIN", "LIM"}, 2},
    {U'\u6881' /* 梁 */, {"LIANG", "LEONG", "LEUNG", "NIO", "NEO"}, 5},
    {U'\u6C5F' /* 江 */, {"CHIANG", "JIANG", "KANG", "KONG"}, 4},
    {U'\u6C64' /* 汤 */, {"TANG", "TON", "TONG", "THONG"}, 4},
    {U'\u6E6F' /* 湯 */, {"TANG", "TON", "TONG", "THONG"}, 4},
    {U'\u6C88' /* 沈 */, {"SHEN", "SHUM", "SIM", "SUM"}, 4},
    {U'\u6D2A' /* 洪 */, {"HUNG", "HONG", "ANG"}, 3},
    {U'\u6E38' /* 游 */, {"YU", "YOU", "YEW"}, 3},
    {U'\u6F58' /* 潘 */, {"PAN", "POON", "PHUA"}, 3},
    {U'\u738B' /* 王 */, {"WANG", "WONG", "ONG", "HENG"}, 4},
    {U'\u7530' /* 田 */, {"TIEN", "TIAN", "CHAN"}, 3},
    {U'\u7A0B' /* 程 */, {"CHENG", "ZHENG", "THIA"}, 3},
    {U'\u7B80' /* 简 */, {"CHIEN", "JIAN", "KAN", "KEAN"}, 4},
    {U'\u7C21' /* 簡 */, {"CHIEN", "JIAN", "KAN", "KEAN"}, 4},
    {U'\u7F57' /* 罗 */, {"LO", "LUO", "LAW", "LOH", "NOR"}, 5},
    {U'\u7F85' /* 羅 */, {"LO", "LUO", "LAW", "LOH", "NOR"}, 5},
    {U'\u80E1' /* 胡 */, {"HU", "WOO", "OH", "AW"}, 4},
    {U'\u82CF' /* 苏 */, {"SU", "SOO", "SOH", "SOW"}, 4},
    {U'\u8607' /* 蘇 */, {"SU", "SOO", "SOH", "SOW"}, 4},
    {U'\u8303' /* 范 */, {"FAN", "FAM", "HOAM"}, 3},
    {U'\u8427' /* 萧 */, {"HSIAO", "XIAO", "SIEW", "SEOW", "SIAU"}, 5},
    {U'\u856D' /* 蕭 */, {"HSIAO", "XIAO", "SIEW", "SEOW", "SIAU"}, 5},
    {U'\u8463' /* 董 */, {"TUNG", "DONG", "TANG"}, 3},
    {U'\u8521' /* 蔡 */, {"TSAI", "CAI", "CHOY", "CHUA", "CHYE"}, 5},
    {U'\u8881' /* 袁 */, {"YUAN", "YUEN", "WAN"}, 3},
    {U'\u8A31' /* 許 */, {"HSU", "XU", "KOH", "HEE", "HUI"}, 5},
    {U'\u8BB8' /* 许 */, {"HSU", "XU", "KOH", "HEE", "HUI"}, 5},
    {U'\u8A79' /* 詹 */, {"CHAN", "ZHAN"}, 2},
    {U'\u8B1D' /* 謝 */, {"HSIEH", "XIE", "SIA", "CHIA", "TSE", "SEAH"}, 6},
    {U'\u8C22' /* 谢 */, {"HSIEH", "XIE", "SIA", "CHIA", "TSE", "SEAH"}, 6},
    {U'\u8CF4' /* 賴 */, {"LAI", "LYE", "LUA"}, 3},
    {U'\u8D56' /* 赖 */, {"LAI", "LYE", "LUA"}, 3},
    {U'\u9093' /* 邓 */, {"TENG", "DENG", "TANG"}, 3},
    {U'\u9127' /* 鄧 */, {"TENG", "DENG", "TANG"}, 3},
    {U'\u90B1' /* 邱 */, {"CHIU", "QIU", "KHOO", "HEW"}, 4},
    {U'\u90D1' /* 郑 */, {"CHENG", "ZHENG", "TEH", "TEY", "TENG"}, 5},
    {U'\u912D' /* 鄭 */, {"CHENG", "ZHENG", "TEH", "TEY", "TENG"}, 5},
    {U'\u90ED' /* 郭 */, {"KUO", "GUO", "KWOK", "KEH", "QUEK"}, 5},
    {U'\u937E' /* 鍾 */, {"CHUNG", "ZHONG", "CHENG"}, 3},
    {U'\u949F' /* 钟 */, {"CHUNG", "ZHONG", "CHENG"}, 3},
    {U'\u9648' /* 陈 */, {"CHEN", "CHAN", "TAN"}, 3},
    {U'\u9673' /* 陳 */, {"CHEN", "CHAN", "TAN"}, 3},
    {U'\u99AC' /* 馬 */, {"MA", "BA", "MAH"}, 3},
    {U'\u9A6C' /* 马 */, {"MA", "BA", "MAH"}, 3},
    {U'\u9AD8' /* 高 */, {"KAO", "GAO", "KOH", "KO"}, 4},
    {U'\u9EC3' /* 黃 */, {"HUANG", "HWANG", "WONG", "NG", "OOI"}, 5},
    {U'\u9EC4' /* 黄 */, {"HUANG", "HWANG", "WONG", "NG", "OOI"}, 5},
}};

namespace {

const PassportInitial& passport_initials_of(std::string_view initial) {
  for (const auto& row : PASSPORT_INITIALS)
    if (row.pinyin == initial) return row;
  return PASSPORT_INITIALS.back();  // unreachable: every initial the splitter yields is in the table
}

std::vector<std::string_view> finals_added_for(std::string_view initial, std::string_view final_part) {
  std::vector<std::string_view> out;
  if (final_part == "i") {
    if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r")
      out = {"ih"};
    else if (initial == "z" || initial == "c" || initial == "s")
      out = {"u", "ih"};
    return out;
  }
  for (const auto& row : PASSPORT_FINALS)
    if (row.pinyin == final_part) return {row.added.begin(), row.added.begin() + row.count};
  return out;
}

void push_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// `s` with every "ü" written as "u".
std::string without_umlaut(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i, 2) == "\xC3\xBC") {
      out.push_back('u');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Wade-Giles forms of readings that start with y or w (which have no initial to map): Taiwan
// passports write 彥 YEN, 永 YUNG, 有 YU, 怡 I or YIH, 月 YUEH, 玉 YU or YUH.
struct ZeroInitialForms {
  std::string_view reading;
  std::array<std::string_view, 2> forms;
  std::size_t count;
};
constexpr std::array<ZeroInitialForms, 7> ZERO_INITIAL_FORMS = {{
    {"yi", {"i", "yih"}, 2},
    {"yan", {"yen"}, 1},
    {"ye", {"yeh"}, 1},
    {"you", {"yu"}, 1},
    {"yong", {"yung"}, 1},
    {"yue", {"yueh"}, 1},
    {"yu", {"yuh"}, 1},
}};

// The passport variants of one plain reading, in the order they are produced.
std::vector<std::string> reading_variants(std::string_view r) {
  std::vector<std::string> variants{std::string(r)};
  std::string_view initial;
  if (r.size() >= 2 && (r.starts_with("zh") || r.starts_with("ch") || r.starts_with("sh"))) {
    initial = r.substr(0, 2);
  } else if (r.size() >= 2 && std::string_view("bcdfghjklmnpqrstxz").find(r[0]) != std::string_view::npos) {
    initial = r.substr(0, 1);
  }
  const std::string_view final_part = r.substr(initial.size());
  const PassportInitial& initials = passport_initials_of(initial);
  for (std::size_t k = 0; k < initials.count; ++k) {
    // The first final: every "ü" (two bytes in UTF-8) and every "v" written as "u".
    std::vector<std::string> finals{without_umlaut(replace_char(final_part, 'v', "u"))};
    for (std::string_view added : finals_added_for(initial, final_part)) push_unique(finals, std::string(added));
    const std::size_t present = finals.size();
    for (std::size_t f = 0; f < present; ++f)
      if (finals[f].ends_with('e')) push_unique(finals, finals[f] + "h");
    for (const auto& f : finals) variants.push_back(std::string(initials.passport[k]) + f);
  }
  if (initial.empty()) {
    for (const auto& row : ZERO_INITIAL_FORMS) {
      if (row.reading != r) continue;
      for (std::size_t k = 0; k < row.count; ++k) variants.push_back(std::string(row.forms[k]));
    }
  }
  return variants;
}

}  // namespace

std::optional<std::vector<std::string>> surname_passport_spelling(char32_t c) {
  for (const auto& row : SURNAME_SPELLINGS) {
    if (row.character == c) return std::vector<std::string>(row.spellings.begin(), row.spellings.begin() + row.count);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> pinyin_to_passport_spelling(char32_t c) {
  const auto readings = pinyin_readings(c);
  if (readings.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view r : readings)
    for (const auto& v : reading_variants(r)) push_unique(out, vxr_core::text::ascii_upper(v));
  return out;
}

std::optional<char> consonant_class(std::string_view syllable) {
  const std::string s = vxr_core::text::ascii_upper(trim_text(syllable));
  if (s.empty()) return std::nullopt;
  if (s.size() >= 2) {
    const std::string_view two = std::string_view(s).substr(0, 2);
    if (two == "HS" || two == "SH" || two == "CH" || two == "TS" || two == "ZH") return 'S';
  }
  switch (s[0]) {
    case 'B':
    case 'P':
      return 'P';
    case 'C':
    case 'J':
    case 'Q':
    case 'R':
    case 'S':
    case 'X':
    case 'Z':
      return 'S';
    case 'D':
    case 'T':
      return 'T';
    case 'G':
    case 'K':
      return 'K';
    case 'F':
    case 'H':
    case 'L':
    case 'M':
    case 'N':
    case 'W':
      return s[0];
    default:
      return std::nullopt;
  }
}

}  // namespace zelvor_app::recognition
