// Build-time generator of the pinyin reading table compiled into the application.
//
// Usage: gen_pinyin_table <Unihan_Readings.txt.bz2> <output.cpp>
//
// Reads the Unihan readings file (bzip2-compressed, as Debian's unicode-data ships it) and writes
// a C++ source holding, for every character with a Mandarin reading, its readings in plain form:
// lower-case Latin letters, tone marks removed, "ü" kept, each reading once. A character's readings
// are the union of its Mandarin fields, taken in this order: kMandarin (the customary reading first),
// kHanyuPinlu, kTGHZ2013, kXHC1983, kHanyuPinyin. The union matters because family names often use
// a reading that is not the customary one (曾 zēng, 單 shàn).
//
// The output is deterministic for a given input. Any character in a reading that the plain-form
// rules do not know fails the generator, so a changed data file cannot slip odd readings in.
#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::string_view, 5> FIELD_ORDER = {"kMandarin", "kHanyuPinlu", "kTGHZ2013", "kXHC1983",
                                                         "kHanyuPinyin"};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::optional<std::string> read_bz2(const std::string& path, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  int bzerror = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&bzerror, file.get(), 0, 0, nullptr, 0);
  if (bzerror != BZ_OK) {
    error = "cannot start bzip2 decoding of " + path;
    BZ2_bzReadClose(&bzerror, bz);
    return std::nullopt;
  }
  std::string out;
  char buf[1 << 16];
  while (bzerror == BZ_OK) {
    int n = BZ2_bzRead(&bzerror, bz, buf, sizeof buf);
    if (bzerror == BZ_OK || bzerror == BZ_STREAM_END) out.append(buf, static_cast<std::size_t>(n));
  }
  const bool ok = bzerror == BZ_STREAM_END;
  BZ2_bzReadClose(&bzerror, bz);
  if (!ok) {
    error = "bzip2 data of " + path + " is corrupt or truncated";
    return std::nullopt;
  }
  return out;
}

// Decodes one UTF-8 code point at s[i]; advances i. Returns U+FFFD on a malformed sequence.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

// The plain form of one toned reading, or nothing when it holds a character the rules do not know.
std::optional<std::string> plain_reading(std::string_view toned) {
  std::string out;
  std::size_t i = 0;
  while (i < toned.size()) {
    const char32_t c = next_code_point(toned, i);
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case U'à':
      case U'á':
      case U'ā':
      case U'ǎ':
        out.push_back('a');
        break;
      // ê (an interjection reading) loses its circumflex like a tone mark: plain letters only.
      case U'è':
      case U'é':
      case U'ē':
      case U'ě':
      case U'ê':
      case U'ế':
      case U'ề':
        out.push_back('e');
        break;
      case U'ì':
      case U'í':
      case U'ī':
      case U'ǐ':
        out.push_back('i');
        break;
      case U'ò':
      case U'ó':
      case U'ō':
      case U'ǒ':
        out.push_back('o');
        break;
      case U'ù':
      case U'ú':
      case U'ū':
      case U'ǔ':
        out.push_back('u');
        break;
      case U'ü':
      case U'ǖ':
      case U'ǘ':
      case U'ǚ':
      case U'ǜ':
        out += "\xC3\xBC";
        break;
      case U'ń':
      case U'ň':
      case U'ǹ':
        out.push_back('n');
        break;
      case U'ḿ':
        out.push_back('m');
        break;
      case 0x0300:
      case 0x0301:
      case 0x0304:
      case 0x030C:  // combining tone marks
        break;
      default:
        return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The toned readings of one field value. Handles every layout of the Mandarin fields:
// "qiū" (kMandarin), "lè(283) yuè(54)" (kHanyuPinlu), "21521.030:zēng,céng" (kHanyuPinyin),
// "0110.090:céng 1446.020*:zēng" (kXHC1983, kTGHZ2013).
std::vector<std::string_view> field_readings(std::string_view value) {
  std::vector<std::string_view> out;
  for (std::string_view token : split(value, ' ')) {
    const std::size_t colon = token.rfind(':');
    if (colon != std::string_view::npos) token = token.substr(colon + 1);
    for (std::string_view r : split(token, ',')) {
      const std::size_t paren = r.find('(');
      if (paren != std::string_view::npos) r = r.substr(0, paren);
      if (!r.empty()) out.push_back(r);
    }
  }
  return out;
}

std::optional<char32_t> parse_code_point(std::string_view s) {
  if (s.size() < 3 || s.substr(0, 2) != "U+") return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
  if (ec != std::errc{} || p != s.data() + s.size() || v > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_pinyin_table <Unihan_Readings.txt.bz2> <output.cpp>\n";
    return 2;
  }
  std::string error;
  const auto text = read_bz2(argv[1], error);
  if (!text) {
    std::cerr << "gen_pinyin_table: " << error << "\n";
    return 1;
  }

  std::string unicode_version = "unknown";
  // code point -> field index -> value
  std::map<char32_t, std::array<std::string, FIELD_ORDER.size()>> fields;
  std::istringstream in(*text);
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.rfind("# Unicode version: ", 0) == 0) unicode_version = line.substr(19);
    if (line.empty() || line[0] == '#') continue;
    const auto parts = split(line, '\t');
    if (parts.size() != 3) continue;
    const auto it = std::find(FIELD_ORDER.begin(), FIELD_ORDER.end(), parts[1]);
    if (it == FIELD_ORDER.end()) continue;
    const auto cp = parse_code_point(parts[0]);
    if (!cp) {
      std::cerr << "gen_pinyin_table: " << argv[1] << ":" << line_no << ": bad code point\n";
      return 1;
    }
    fields[*cp][static_cast<std::size_t>(it - FIELD_ORDER.begin())] = std::string(parts[2]);
  }

  std::map<std::string, std::uint16_t> syllable_ids;
  std::vector<std::pair<char32_t, std::vector<std::string>>> table;
  for (const auto& [cp, values] : fields) {
    std::vector<std::string> readings;
    for (const auto& value : values) {
      for (std::string_view toned : field_readings(value)) {
        auto plain = plain_reading(toned);
        if (!plain) {
          std::cerr << "gen_pinyin_table: unknown character in reading '" << toned << "' of U+" << std::hex
                    << static_cast<std::uint32_t>(cp) << "\n";
          return 1;
        }
        if (std::find(readings.begin(), readings.end(), *plain) == readings.end()) readings.push_back(*plain);
      }
    }
    if (readings.empty()) continue;
    for (const auto& r : readings) syllable_ids.emplace(r, 0);
    table.emplace_back(cp, std::move(readings));
  }
  if (table.empty() || syllable_ids.size() > 0xFFFF) {
    std::cerr << "gen_pinyin_table: no usable readings in " << argv[1] << "\n";
    return 1;
  }
  std::uint16_t next_id = 0;
  for (auto& [s, id] : syllable_ids) id = next_id++;

  std::ostringstream out;
  out << "// Generated by gen_pinyin_table from Unihan_Readings.txt (Unicode " << unicode_version << "). Do not edit.\n"
      << "#include \"recognition/pinyin_table.h\"\n\n"
      << "namespace zelvor_app::recognition::pinyin_table {\n\n"
      << "const char* const SYLLABLES[] = {";
  std::size_t n = 0;
  for (const auto& [s, id] : syllable_ids) {
    out << (n++ % 12 == 0 ? "\n    " : " ") << "\"";
    for (unsigned char ch : s) {
      if (ch < 0x80)
        out << ch;
      else
        out << "\\x" << std::hex << static_cast<int>(ch) << std::dec << "\"\"";
    }
    out << "\",";
  }
  out << "\n};\nconst std::size_t SYLLABLE_COUNT = " << syllable_ids.size() << ";\n\n";
  out << "const std::uint32_t CODE_POINTS[] = {";
  n = 0;
  for (const auto& [cp, readings] : table) {
    out << (n++ % 12 == 0 ? "\n    " : " ") << "0x" << std::hex << static_cast<std::uint32_t>(cp) << std::dec << ",";
  }
  out << "\n};\nconst std::size_t CODE_POINT_COUNT = " << table.size() << ";\n\n";
  out << "const std::uint32_t READING_START[] = {";
  std::uint32_t start = 0;
  n = 0;
  for (const auto& [cp, readings] : table) {
    out << (n++ % 16 == 0 ? "\n    " : " ") << start << ",";
    start += static_cast<std::uint32_t>(readings.size());
  }
  out << " " << start << ",\n};\n\n";
  out << "const std::uint16_t READING_IDS[] = {";
  n = 0;
  for (const auto& [cp, readings] : table) {
    for (const auto& r : readings) out << (n++ % 20 == 0 ? "\n    " : " ") << syllable_ids.at(r) << ",";
  }
  out << "\n};\n\n}  // namespace zelvor_app::recognition::pinyin_table\n";

  // Write beside the target and rename, so an interrupted build never leaves half a table.
  const std::string target = argv[2];
  const std::string tmp = target + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    f.flush();
    if (!f) {
      std::cerr << "gen_pinyin_table: cannot write " << tmp << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::cerr << "gen_pinyin_table: cannot rename " << tmp << " to " << target << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
