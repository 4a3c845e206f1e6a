// Build-time generator of the simplified-to-traditional character table compiled into the
// application.
//
// Usage: gen_traditional_table <STCharacters.txt> <TWVariants.txt> <dict.json> <output.cpp>
//
// The two text files are OpenCC's character dictionaries in their text form (one entry a line: the
// character, a tab, its forms separated by spaces, the usual form first), as `opencc_dict` writes
// them from the compiled dictionaries of Debian's OpenCC packages. dict.json is the recogniser's
// character list (a JSON array of one-character strings).
//
// For every character of STCharacters that the recogniser can output, the table holds its
// traditional forms in OpenCC's order, each form then turned into the form used in Taiwan by
// TWVariants (爲 -> 為, 啓 -> 啟) and listed once. Forms are not restricted to the recogniser's list:
// the point is to reach the forms it lacks (吳, 蕭, 盧). A character whose only form is itself is
// left out. Phrases are never read: a name is converted character by character.
//
// The output is deterministic for a given input. A malformed line fails the generator, so a
// changed data file cannot slip odd entries in.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> read_file(const std::string& path, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Decodes one UTF-8 sequence at `i`; nothing for a malformed one.
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

// The text as exactly one character; nothing for an empty text, more characters or bad UTF-8.
std::optional<char32_t> single_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  auto c = decode(s, i);
  if (!c || i != s.size()) return std::nullopt;
  return c;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Reads an OpenCC character dictionary in text form. Entries whose key is more than one character
// are phrases and fail the reading (a character dictionary holds none).
std::optional<std::map<char32_t, std::vector<char32_t>>> read_character_dictionary(const std::string& text,
                                                                                   const std::string& path) {
  std::map<char32_t, std::vector<char32_t>> out;
  std::size_t line_no = 0;
  for (std::string_view line : split(text, '\n')) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    const auto key = tab == std::string_view::npos ? std::nullopt : single_char(line.substr(0, tab));
    std::vector<char32_t> forms;
    bool ok = key.has_value();
    if (ok) {
      for (std::string_view piece : split(line.substr(tab + 1), ' ')) {
        if (piece.empty()) continue;
        const auto form = single_char(piece);
        if (!form) {
          ok = false;
          break;
        }
        if (std::find(forms.begin(), forms.end(), *form) == forms.end()) forms.push_back(*form);
      }
    }
    if (!ok || forms.empty()) {
      std::cerr << "gen_traditional_table: " << path << ":" << line_no << ": not a character entry\n";
      return std::nullopt;
    }
    out[*key] = std::move(forms);
  }
  if (out.empty()) {
    std::cerr << "gen_traditional_table: no entries in " << path << "\n";
    return std::nullopt;
  }
  return out;
}

// The characters of the recogniser's list: every one-character string of the JSON array. Only
// the escapes a JSON writer may use for such a list are understood; anything else fails.
std::optional<std::set<char32_t>> read_recogniser_characters(const std::string& text, const std::string& path) {
  std::set<char32_t> out;
  std::size_t i = text.find('[');
  if (i == std::string::npos) {
    std::cerr << "gen_traditional_table: " << path << " is not a JSON array\n";
    return std::nullopt;
  }
  ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ']') break;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c != '"') {
      std::cerr << "gen_traditional_table: " << path << ": unexpected byte at " << i << "\n";
      return std::nullopt;
    }
    ++i;
    std::u32string value;
    while (i < text.size() && text[i] != '"') {
      if (text[i] == '\\') {
        if (i + 1 >= text.size()) return std::nullopt;
        const char e = text[i + 1];
        if (e == 'u' && i + 6 <= text.size()) {
          value.push_back(static_cast<char32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16)));
          i += 6;
        } else {
          value.push_back(static_cast<char32_t>(e == 'n' ? '\n' : e == 't' ? '\t' : e));
          i += 2;
        }
        continue;
      }
      auto d = decode(text, i);
      if (!d) {
        std::cerr << "gen_traditional_table: " << path << ": bad UTF-8 at " << i << "\n";
        return std::nullopt;
      }
      value.push_back(*d);
    }
    ++i;  // closing quote
    if (value.size() == 1) out.insert(value[0]);
  }
  if (out.empty()) {
    std::cerr << "gen_traditional_table: no characters in " << path << "\n";
    return std::nullopt;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: gen_traditional_table <STCharacters.txt> <TWVariants.txt> <dict.json> <output.cpp>\n";
    return 2;
  }
  std::string error;
  const auto st_text = read_file(argv[1], error);
  const auto tw_text = st_text ? read_file(argv[2], error) : std::nullopt;
  const auto dict_text = tw_text ? read_file(argv[3], error) : std::nullopt;
  if (!dict_text) {
    std::cerr << "gen_traditional_table: " << error << "\n";
    return 1;
  }
  const auto st = read_character_dictionary(*st_text, argv[1]);
  const auto tw = st ? read_character_dictionary(*tw_text, argv[2]) : std::nullopt;
  const auto recognised = tw ? read_recogniser_characters(*dict_text, argv[3]) : std::nullopt;
  if (!recognised) return 1;

  std::vector<std::pair<char32_t, std::vector<char32_t>>> table;
  for (const auto& [simplified, forms] : *st) {
    if (!recognised->count(simplified)) continue;
    std::vector<char32_t> taiwan;
    for (char32_t form : forms) {
      // TWVariants maps a form to the one form used in Taiwan.
      const auto variant = tw->find(form);
      const char32_t t = variant == tw->end() ? form : variant->second.front();
      if (std::find(taiwan.begin(), taiwan.end(), t) == taiwan.end()) taiwan.push_back(t);
    }
    if (taiwan.size() == 1 && taiwan.front() == simplified) continue;
    table.emplace_back(simplified, std::move(taiwan));
  }
  if (table.empty()) {
    std::cerr << "gen_traditional_table: no recognisable character has a traditional form\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by gen_traditional_table from OpenCC's STCharacters and TWVariants, restricted to the\n"
      << "// recogniser's characters. Do not edit.\n"
      << "#include \"recognition/traditional_table.h\"\n\n"
      << "namespace zelvor_app::recognition::traditional_table {\n\n"
      << "const std::uint32_t CODE_POINTS[] = {";
  std::size_t n = 0;
  for (const auto& [cp, forms] : table)
    out << (n++ % 12 == 0 ? "\n    " : " ") << "0x" << std::hex << static_cast<std::uint32_t>(cp) << std::dec << ",";
  out << "\n};\nconst std::size_t CODE_POINT_COUNT = " << table.size() << ";\n\n";
  out << "const std::uint32_t FORM_START[] = {";
  std::uint32_t start = 0;
  n = 0;
  for (const auto& [cp, forms] : table) {
    out << (n++ % 16 == 0 ? "\n    " : " ") << start << ",";
    start += static_cast<std::uint32_t>(forms.size());
  }
  out << " " << start << ",\n};\n\n";
  out << "const std::uint32_t FORMS[] = {";
  n = 0;
  for (const auto& [cp, forms] : table)
    for (char32_t f : forms)
      out << (n++ % 12 == 0 ? "\n    " : " ") << "0x" << std::hex << static_cast<std::uint32_t>(f) << std::dec << ",";
  out << "\n};\n\n}  // namespace zelvor_app::recognition::traditional_table\n";

  // Write beside the target and rename, so an interrupted build never leaves half a table.
  const std::string target = argv[4];
  const std::string tmp = target + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    f.flush();
    if (!f) {
      std::cerr << "gen_traditional_table: cannot write " << tmp << ": " << std::strerror(errno) << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::cerr << "gen_traditional_table: cannot rename " << tmp << " to " << target << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  return 0;
}
