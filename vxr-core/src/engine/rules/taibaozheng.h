// The travel-permit field rules: every field of the mainland travel permit for Taiwan residents
// comes from its printed text (the permit has no machine-readable zone).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/rules/line_cursor.h"

namespace vxr_core::engine::rules {

// Words of printed labels and headings: a line holding one is never the Chinese name.
inline constexpr std::array<std::string_view, 25> PERMIT_LABEL_WORDS = {
    "出生日期", "性别", "性別", "有效期", "签发", "簽發", "证件", "證件", "次数",   "次數",   "地点",   "地點",  "号码",
    "號碼",     "台湾", "台灣", "居民",   "通行", "中华", "中華", "人民", "出入境", "管理局", "共和国", "共和國"};

// Province and municipality names in simplified and traditional writing. The order decides
// which name is taken from a line that holds two.
inline constexpr std::array<std::string_view, 42> PROVINCE_NAMES = {
    "广东",   "廣東", "北京", "上海", "福建", "浙江", "江苏", "江蘇",   "广西",  "廣西", "云南",
    "四川",   "湖南", "湖北", "山东", "山東", "河南", "河北", "辽宁",   "遼寧",  "吉林", "黑龙江",
    "黑龍江", "安徽", "江西", "贵州", "貴州", "陕西", "陝西", "甘肃",   "甘肅",  "青海", "海南",
    "重庆",   "重慶", "天津", "新疆", "西藏", "宁夏", "寧夏", "内蒙古", "內蒙古"};

// The issue-count label in simplified and traditional writing: the count is printed under it.
inline constexpr std::array<std::string_view, 2> ISSUE_COUNT_LABELS = {"签发次数", "簽發次數"};

// How far under its label the issue count may lie: its box at most this many label heights
// below the label's box, and at most one label width to either side of it.
inline constexpr double COUNT_BELOW_LABEL_HEIGHTS = 3.0;

static_assert(no_empty_word(PERMIT_LABEL_WORDS) && no_empty_word(PROVINCE_NAMES) && no_empty_word(ISSUE_COUNT_LABELS));

// Advances `cursor` to the next line that is Chinese-name-like and holds no PERMIT_LABEL_WORDS
// and no PROVINCE_NAMES entry; yields its position, or nothing when the lines are exhausted.
std::optional<std::size_t> next_permit_name_line(LineCursor& cursor);

// The dates of one line, in order: runs starting "19" or "20" followed by two more digits, read
// up to eight digits while skipping "-", ".", "/" and spaces. Pure.
std::vector<std::string> collect_permit_dates(std::string_view line);

// The line of one or two digits that lies nearest below the issue-count label at `label`:
// its box's middle row below the label's bottom edge, within the reach of
// COUNT_BELOW_LABEL_HEIGHTS; nearest by the gap between the two boxes, the earlier line on a tie.
// Nothing when no such line lies there. `boxes` holds one box per line. Pure.
std::optional<std::string> issue_count_below_label(const std::vector<std::string>& lines,
                                                   const std::vector<LineBox>& boxes, std::size_t label);

// The travel-permit rules over the recognised lines in reading order (each trimmed and
// non-empty) and, when known, their boxes (one per line; any other count is ignored). May
// write `english_name`, `chinese_name`, `sex`, `taibaozheng_valid_from`,
// `taibaozheng_valid_until`, `date_of_birth`, `taibaozheng_number`, `taibaozheng_issue_count`
// and `taibaozheng_issuing_place`; never `mrz_lines`; the type is Taibaozheng. The issue count
// is a line of one or two digits: with the boxes and a label line, the one nearest below the
// label (none there, no count); without boxes, the first such line after the label; without a
// label or with none after it, the first such line anywhere. A Chinese name read from one of
// `unread_lines` (positions of lines holding a character the recogniser could not read) is also
// written under CHINESE_NAME_UNREAD. Never fails; pure; thread-safe.
EngineOutput apply_taibaozheng_rules(const std::vector<std::string>& lines, const std::vector<LineBox>& boxes = {},
                                     const std::vector<std::size_t>& unread_lines = {});

}  // namespace vxr_core::engine::rules
