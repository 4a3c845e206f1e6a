// The LAN server's pure pieces as tables: route matching on the raw target, the token rule of the
// access check, part extensions, the framing of request bodies, the settings file, the token's form, address ranking, the
// webhook's bodies and Discord test, and the QR markup's frame.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "lan_server/addresses.h"
#include "lan_server/body.h"
#include "lan_server/config.h"
#include "lan_server/qr.h"
#include "lan_server/router.h"
#include "lan_server/routes.h"
#include "lan_server/token.h"
#include "lan_server/webhook.h"

namespace {

using namespace zelvor_app;
using namespace zelvor_app::lan;

// Matching works on the target before any decoding. An escaped slash such as "a%2Fb" stays inside
// the id and cannot change which route is chosen.
TEST(LanRouter, MatchesTheRawTarget) {
  struct Case {
    std::string method, target;
    LanRoute route;
    bool allowed;
    std::string raw_id;
  };
  // A known path with the wrong method keeps its route and reports allowed as false, which is what
  // a 405 needs. An unknown path reports allowed as true, so it ends as 404 and not 405. An empty
  // id and a trailing slash are unknown paths too.
  const std::vector<Case> cases = {
      {"GET", "/", LanRoute::MobilePage, true, ""},
      {"HEAD", "/?t=x", LanRoute::MobilePage, true, ""},
      {"POST", "/", LanRoute::MobilePage, false, ""},
      {"GET", "/api/projects?t=1", LanRoute::Projects, true, ""},
      {"GET", "/api/projects/", LanRoute::NotFound, true, ""},
      {"POST", "/api/projects/a%2Fb/upload?t=1", LanRoute::Upload, true, "a%2Fb"},
      {"GET", "/api/projects/p/upload", LanRoute::Upload, false, "p"},
      {"GET", "/api/projects/%2E%2E/status", LanRoute::Status, true, "%2E%2E"},
      {"GET", "/api/projects/p/export.json", LanRoute::ExportJson, true, "p"},
      {"HEAD", "/api/projects/p/export.csv", LanRoute::ExportCsv, true, "p"},
      {"GET", "/api/projects/p/export.xlsx", LanRoute::ExportXlsx, true, "p"},
      {"GET", "/api/projects//status", LanRoute::NotFound, true, ""},
      {"GET", "/api/projects/p/status/", LanRoute::NotFound, true, ""},
      {"GET", "/favicon.ico", LanRoute::NotFound, true, ""},
      {"GET", "*", LanRoute::NotFound, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const RouteMatch m = match_lan_route(c.method, c.target);
    EXPECT_EQ(m.route, c.route);
    EXPECT_EQ(m.method_allowed, c.allowed);
    EXPECT_EQ(m.raw_id, c.raw_id);
    // The mobile page is the one open route. Unmatched paths are guarded as well, so a request
    // without a token cannot tell which paths exist.
    EXPECT_EQ(m.guarded, c.route != LanRoute::MobilePage);
  }
  EXPECT_EQ(match_lan_route("POST", "/").allow, "GET,HEAD");
  EXPECT_EQ(match_lan_route("GET", "/api/projects/p/upload").allow, "POST");
}

// Broken escapes such as "100%" and "%zz" stay as they are, while bytes that do not form UTF-8
// make the whole segment invalid. "%E5%9C%98" is the three-byte form of one character.
TEST(LanRouter, DecodesSegments) {
  EXPECT_EQ(decode_path_segment("a%2Fb"), "a/b");
  EXPECT_EQ(decode_path_segment("%2E%2E"), "..");
  EXPECT_EQ(decode_path_segment("%E5%9C%98"), "團");
  EXPECT_EQ(decode_path_segment("100%"), "100%");
  EXPECT_EQ(decode_path_segment("%zz"), "%zz");
  EXPECT_EQ(decode_path_segment("%FF"), std::nullopt);
}

TEST(LanAccess, FirstTokenPieceDecides) {
  const std::string t(64, 'a');
  struct Case {
    std::string target;
    bool pass;
  };
  // The token is all 'a', so "%61" plus 63 letters would equal it after decoding; it is refused
  // because the raw text is compared. With two "t" pieces the first decides, even when the second
  // is right.
  const std::vector<Case> cases = {
      {"/api/projects", false},
      {"/api/projects?", false},
      {"/api/projects?t=", false},
      {"/p?x=1&t=" + t, true},
      {"/p?&t=" + t + "&", true},
      {"/p?t=" + t + "&t=b", true},
      {"/p?t=b&t=" + t, false},
      {"/p?T=" + t, false},
      {"/p?tt=" + t, false},
      {"/p?t=" + t + "a", false},
      {"/p?t=%61" + t.substr(1), false},
      {"/p?t=" + std::string(64, 'A'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    bool asked = false;
    // The callback stands for reading the lock state and notes that it was called, which makes the
    // order of the two checks visible.
    auto answer = require_lan_access(c.target, t, [&] {
      asked = true;
      return true;
    });
    // An empty answer means the request may go on; a filled one is the refusal to send.
    EXPECT_EQ(!answer.has_value(), c.pass);
    EXPECT_EQ(asked, c.pass) << "the lock is read only after the token passed";
    if (answer) {
      EXPECT_EQ(answer->status, 403);
    }
  }
  auto locked = require_lan_access("/p?t=" + t, t, [] { return false; });
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->status, 423);
  EXPECT_EQ(locked->body, LAN_LOCKED_TEXT);
}

TEST(LanUpload, PartExtension) {
  struct Case {
    std::optional<std::string> name;
    std::string ext;
  };
  // The extension is what follows the last dot of the last path component, with its case kept. A
  // dot in first place does not count, so ".png" falls back to "jpg" while "..png" gives "png".
  // "photo." has a dot with nothing after it and gives an empty extension, not the fallback.
  // Trailing slashes and a trailing "." component are dropped first, so "a.png/." still gives
  // "png", but ".." is no file name. A name that is not UTF-8 is treated like a missing one.
  const std::vector<Case> cases = {
      {std::nullopt, "jpg"},
      {"IMG_0042.JPG", "JPG"},
      {"scan.tar.gz", "gz"},
      {"..png", "png"},
      {"photo.", ""},
      {"DCIM/a.jpeg", "jpeg"},
      {"DCIM\\a.jpeg", "jpeg"},
      {"C:a.jpeg", "jpeg"},
      {".png", "jpg"},
      {".hidden", "jpg"},
      {"", "jpg"},
      {"///", "jpg"},
      {"a/..", "jpg"},
      {"a.png/.", "png"},
      {"a.png/", "png"},
      {"noext", "jpg"},
      {"\\\\server\\share", "jpg"},
      {std::string("\xff.png"), "jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    EXPECT_EQ(part_extension(c.name), c.ext);
  }
}

TEST(LanUpload, ContentTypeAndIdChecks) {
  struct Case {
    std::string content_type, id;
    std::string refusal;  // empty: accepted
    std::string boundary;
  };
  const std::string bad_boundary = "Invalid `boundary` for `multipart/form-data` request";
  // The type and the parameter name match in any case, but the boundary keeps its own, since it is
  // compared with the body's bytes. Quotes around it are removed, and a control character in it is
  // refused. The JSON row with the id ".." shows that the boundary is checked before the id.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "p", "", "abc"},
      {"Multipart/Form-Data; Boundary=AbC", "p", "", "AbC"},
      {"multipart/form-data; charset=x; boundary=\"a b\"", "p", "", "a b"},
      {"multipart/form-data", "p", bad_boundary, ""},
      {"application/json", "..", bad_boundary, ""},
      {"multipart/form-data; boundary=abc\x01", "p", bad_boundary, ""},
      {"", "p", bad_boundary, ""},
      {"multipart/form-data; boundary=abc", "..", "Invalid project ID", ""},
      {"multipart/form-data; boundary=abc", "a/b", "Invalid project ID", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type + " / " + c.id);
    auto pre = check_upload_request(c.content_type, c.id);
    EXPECT_EQ(pre.refusal ? pre.refusal->body : std::string(), c.refusal);
    // A refusal leaves the boundary empty, even where the header held a good one, as in the last
    // two rows.
    EXPECT_EQ(pre.boundary, c.boundary);
  }
}

TEST(LanBody, FramingFromTheHeaders) {
  using Kind = BodyFraming::Kind;
  struct Case {
    std::vector<std::string> lengths, codings;
    Kind kind;
    std::uint64_t length;
    bool conflicting;
  };
  // Repeated equal lengths count as one, differing ones are invalid. 18446744073709551615 is the
  // largest 64-bit value and one more is refused instead of wrapping to 0. An empty header is
  // invalid, unlike an absent one. Of the transfer codings a single "chunked" is accepted. Beside
  // it a valid length is ignored and reported as conflicting, because two readings of where the
  // body ends are possible; an invalid length still makes the whole framing invalid.
  const std::vector<Case> cases = {
      {{}, {}, Kind::None, 0, false},
      {{"0"}, {}, Kind::Length, 0, false},
      {{"67108864"}, {}, Kind::Length, 67'108'864, false},
      {{" 12 "}, {}, Kind::Length, 12, false},
      {{"12", "12"}, {}, Kind::Length, 12, false},
      {{"12, 12"}, {}, Kind::Length, 12, false},
      {{"18446744073709551615"}, {}, Kind::Length, UINT64_MAX, false},
      {{"12", "13"}, {}, Kind::Invalid, 0, false},
      {{"12, 13"}, {}, Kind::Invalid, 0, false},
      {{"-1"}, {}, Kind::Invalid, 0, false},
      {{"+5"}, {}, Kind::Invalid, 0, false},
      {{"18446744073709551616"}, {}, Kind::Invalid, 0, false},
      {{"99999999999999999999999"}, {}, Kind::Invalid, 0, false},
      {{""}, {}, Kind::Invalid, 0, false},
      {{"1 2"}, {}, Kind::Invalid, 0, false},
      {{"0x10"}, {}, Kind::Invalid, 0, false},
      {{}, {"chunked"}, Kind::Chunked, 0, false},
      {{}, {" Chunked "}, Kind::Chunked, 0, false},
      {{"5"}, {"chunked"}, Kind::Chunked, 0, true},
      {{}, {"gzip, chunked"}, Kind::Invalid, 0, false},
      {{}, {"chunked", "chunked"}, Kind::Invalid, 0, false},
      {{}, {"identity"}, Kind::Invalid, 0, false},
      {{}, {""}, Kind::Invalid, 0, false},
      {{"-1"}, {"chunked"}, Kind::Invalid, 0, false},
  };
  for (const auto& c : cases) {
    std::string trace = "lengths";
    for (const auto& l : c.lengths) trace += " [" + l + "]";
    trace += " codings";
    for (const auto& t : c.codings) trace += " [" + t + "]";
    SCOPED_TRACE(trace);
    const BodyFraming f = body_framing(c.lengths, c.codings);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.conflicting, c.conflicting);
  }
}

// Decodes `wire` in pieces of `piece` bytes; answers the body, or "<error>", or "<incomplete>",
// and in `rest` what followed the body.
std::string decode_chunked(const std::string& wire, std::size_t piece, std::string* rest = nullptr) {
  ChunkedDecoder decoder;
  std::string body;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    // substr shortens the last piece by itself. The decoder moves `in` forward past what it has
    // consumed, so the inner loop goes on with the remainder of the same piece.
    std::string_view in = std::string_view(wire).substr(at, piece);
    while (true) {
      std::string_view data;
      const auto step = decoder.feed(in, data);
      if (step == ChunkedDecoder::Step::Data) {
        body.append(data);
        // One piece can hold several chunks, so the decoder is asked again until it wants more
        // input.
        continue;
      }
      if (step == ChunkedDecoder::Step::Error) return "<error>";
      if (step == ChunkedDecoder::Step::Done) {
        // What is left of this piece plus the pieces not yet fed. The min matters because substr
        // throws when its start lies past the end: with 10 bytes, at 9 and piece 3, it starts at
        // 10 and gives an empty string instead of failing at 12.
        if (rest) *rest = std::string(in) + wire.substr(std::min(wire.size(), at + piece));
        return body;
      }
      break;
    }
  }
  // The wire ran out before the closing blank line. This is kept apart from an error, since more
  // bytes could still complete the body.
  return "<incomplete>";
}

TEST(LanBody, ChunkedDecoding) {
  struct Case {
    std::string wire, body, rest;
  };
  // Apart from its length this line is well formed, and so is the trailer below, so the limit is
  // the reason for the error expected of both.
  const std::string long_ext = "1;" + std::string(ChunkedDecoder::MAX_LINE, 'e') + "\r\nx\r\n0\r\n\r\n";
  const std::string long_trailer = "0\r\nX: " + std::string(ChunkedDecoder::MAX_LINE, 't') + "\r\n\r\n";
  std::string many_trailers = "0\r\n";
  // Ten lines of 2,005 bytes each with their line ends, 20,050 bytes together: the trailer length
  // is spread over many lines instead of one.
  for (int i = 0; i < 10; ++i) many_trailers += "X: " + std::string(2000, 't') + "\r\n";
  many_trailers += "\r\n";
  // Sizes are hexadecimal in either case, so "A" and "a" are both ten bytes, with neither sign nor
  // "0x". Text after a semicolon and trailer lines are read and dropped. A bare line feed is
  // refused wherever a line ends, as are bytes beyond the announced size. The row ending in "GET
  // /" checks that the next request's bytes are handed back and not swallowed.
  const std::vector<Case> cases = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "hello world", "GET / HTTP/1.1\r\n"},
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
      {"a\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
      {"005\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {"5;name=value\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {"5 ; name\r\nhello\r\n0\r\n\r\n", "hello", ""},
      {"0\r\n\r\n", "", ""},
      {"3\r\nabc\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", "abc", ""},
      {"5\r\nhello\r\n0\r\n", "<incomplete>", ""},
      {"5\r\nhel", "<incomplete>", ""},
      {"5\nhello\r\n0\r\n\r\n", "<error>", ""},
      {"5\r\nhello\n0\r\n\r\n", "<error>", ""},
      {"5\r\nhelloX\r\n0\r\n\r\n", "<error>", ""},
      {"\r\nhello\r\n0\r\n\r\n", "<error>", ""},
      {"-5\r\nhello\r\n0\r\n\r\n", "<error>", ""},
      {"0x5\r\nhello\r\n0\r\n\r\n", "<error>", ""},
      {"5 x\r\nhello\r\n0\r\n\r\n", "<error>", ""},
      {"1000000000000000\r\n", "<error>", ""},
      {"0\r\nX: 1\n\r\n", "<error>", ""},
      {long_ext, "<error>", ""},
      {long_trailer, "<error>", ""},
      {many_trailers, "<error>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire.substr(0, 60));
    // In pieces of one byte a carriage return and its line feed arrive in different calls, and so
    // do the digits of a size. The result may not depend on where the input was cut.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.wire.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      std::string rest;
      EXPECT_EQ(decode_chunked(c.wire, piece, &rest), c.body);
      // For an error or an unfinished body decode_chunked leaves `rest` unset, so there is nothing
      // to compare.
      if (c.body.empty() || c.body[0] != '<') {
        EXPECT_EQ(rest, c.rest);
      }
    }
  }
  // Fifteen hexadecimal digits are the most a size may have.
  EXPECT_EQ(decode_chunked("000000000000005\r\nhello\r\n0\r\n\r\n", 4), "hello");
}

TEST(LanBody, MultipartPositionInsideOrBetweenParts) {
  const std::string b = "XyZ";
  const std::string part1 = "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.jpg\"\r\n\r\n";
  // The near miss shares the first six bytes of the seven-byte delimiter "\r\n--XyZ" and differs
  // in the last. A matcher has to fall back to "inside" after such a false start.
  const std::string data1 = "first photo bytes with \r\n--XyQ a near miss";
  const std::string part2 = "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\n";
  const std::string data2 = "second";
  const std::string close = "\r\n--XyZ--\r\nepilogue";
  const std::string body = part1 + data1 + part2 + data2 + close;
  struct Case {
    std::size_t prefix;
    bool inside;
  };
  // Offsets are summed from the pieces' sizes, so the cases still point at the right places when a
  // text above is edited.
  const std::size_t data1_at = part1.size();
  const std::size_t part2_at = data1_at + data1.size();
  const std::size_t data2_at = part2_at + part2.size();
  const std::size_t close_at = data2_at + data2.size();
  // Each prefix is how much of the body has arrived. The change to "outside" comes with the last
  // byte of a delimiter: three bytes into it the position is still inside, at seven it is not. The
  // near miss ends 30 bytes into the first data. For the closing delimiter the same seven bytes
  // suffice, before its final two dashes are read.
  const std::vector<Case> cases = {
      {0, false},
      {3, false},              // inside the first delimiter
      {data1_at - 2, false},   // in the header block
      {data1_at, true},        // the blank line ended the headers
      {data1_at + 30, true},   // across the near miss
      {part2_at + 3, true},    // a delimiter not yet complete
      {part2_at + 7, false},   // the delimiter is complete: between parts
      {part2_at + 20, false},  // the second header block
      {data2_at + 1, true},    // a part without a file name is a part too
      {close_at + 7, false},   // the closing delimiter
      {body.size(), false},    // the epilogue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("prefix " + std::to_string(c.prefix));
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, body.size()}) {
      // A new object per piece size, because the position carries its match state from one feed to
      // the next.
      MultipartPosition position(b);
      for (std::size_t at = 0; at < c.prefix; at += piece) {
        // The min stops exactly at the prefix: for a prefix of 13 and pieces of 5 the lengths are
        // 5, 5 and 3.
        position.feed(std::string_view(body).substr(at, std::min(piece, c.prefix - at)));
      }
      EXPECT_EQ(position.inside_part(), c.inside) << "pieces of " << piece;
    }
  }
  // A part with no header lines at all: its data starts right after the blank line.
  MultipartPosition bare(b);
  bare.feed("--XyZ\r\n\r\nd");
  EXPECT_TRUE(bare.inside_part());
}

TEST(LanConfigFile, ReadingRules) {
  struct Case {
    std::string text;
    bool enabled;
    std::uint16_t port;
    std::optional<std::string> webhook;
  };
  // One bad value discards the whole file and not just its field: with "port":70000 even
  // "enabled":true is lost and the defaults apply. Repeated keys and text after the closing brace
  // count as bad too, while unknown keys are ignored. An array is read by position as enabled,
  // port and webhook; a short one is filled with defaults and one with four entries is refused.
  // Port 0 is replaced by 9898 without losing the rest.
  const std::vector<Case> cases = {
      {"", false, 9898, std::nullopt},
      {"not json", false, 9898, std::nullopt},
      {R"({"enabled":true,"port":8080,"webhook_url":"http://h/x"})", true, 8080, "http://h/x"},
      {R"({"enabled":true})", true, 9898, std::nullopt},
      {R"({"enabled":true,"port":70000})", false, 9898, std::nullopt},
      {R"({"enabled":true,"port":-1})", false, 9898, std::nullopt},
      {R"({"enabled":true,"port":80.5})", false, 9898, std::nullopt},
      {R"({"enabled":"yes"})", false, 9898, std::nullopt},
      {R"({"enabled":true,"enabled":false})", false, 9898, std::nullopt},
      {R"({"enabled":true} x)", false, 9898, std::nullopt},
      {R"({"enabled":true,"other":1,"webhook_url":null})", true, 9898, std::nullopt},
      {R"([true, 1234, "https://h"])", true, 1234, "https://h"},
      {R"([true])", true, 9898, std::nullopt},
      {R"([true,1,null,4])", false, 9898, std::nullopt},
      {R"({"enabled":true,"port":0})", true, 9898, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LanConfig got = parse_lan_config(c.text);
    EXPECT_EQ(got.enabled, c.enabled);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.webhook_url, c.webhook);
  }
  // The missing webhook is written as null, which the reader above accepts as no webhook.
  EXPECT_EQ(lan_config_text(LanConfig{true, 9898, std::nullopt}),
            "{\n  \"enabled\": true,\n  \"port\": 9898,\n  \"webhook_url\": null\n}");
}

TEST(LanToken, FormAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto t = make_lan_token();
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->size(), 64u);
    EXPECT_TRUE(std::regex_match(*t, std::regex("[0-9a-f]{64}")));
    // The 64 digits are two version 4 UUIDs without their hyphens. In each the version digit 4
    // stands at index 12 and the variant digit, one of 8, 9, a or b, at index 16; the second UUID
    // starts 32 further on, hence 44 and 48.
    EXPECT_EQ((*t)[12], '4');
    EXPECT_EQ((*t)[44], '4');
    EXPECT_NE(std::string("89ab").find((*t)[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find((*t)[48]), std::string::npos);
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 20u);
}

std::uint32_t ip(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (b << 16) | (c << 8) | d;
}

TEST(LanAddresses, RankingTable) {
  struct Case {
    std::string what;
    std::optional<std::uint32_t> route;
    std::vector<AdapterAddress> addresses;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"default route first, physical private, then virtual",
       ip(192, 168, 1, 20),
       {{"vEthernet (Default Switch)", ip(172, 20, 0, 1)},
        {"Corporate Link", ip(10, 8, 0, 2)},
        {"Wi-Fi", ip(192, 168, 1, 20)}},
       {"192.168.1.20", "10.8.0.2", "172.20.0.1"}},
      {"a vpn-named adapter is virtual and keeps the system order",
       ip(192, 168, 1, 20),
       {{"vEthernet (Default Switch)", ip(172, 20, 0, 1)},
        {"corp vpn", ip(10, 8, 0, 2)},
        {"Wi-Fi", ip(192, 168, 1, 20)}},
       {"192.168.1.20", "172.20.0.1", "10.8.0.2"}},
      {"other addresses after private ones",
       std::nullopt,
       {{"eth0", ip(172, 32, 0, 5)}, {"eth1", ip(192, 169, 0, 5)}, {"eth2", ip(10, 1, 1, 1)}},
       {"10.1.1.1", "172.32.0.5", "192.169.0.5"}},
      {"loopback, link-local, any and IPv6 never appear",
       std::nullopt,
       {{"lo", ip(127, 0, 0, 1)},
        {"eth0", ip(169, 254, 10, 10)},
        {"eth0", ip(0, 0, 0, 0)},
        {"eth0", std::nullopt},
        {"eth0", ip(169, 253, 0, 1)}},
       {"169.253.0.1"}},
      {"a repeated address is ranked by its first adapter",
       std::nullopt,
       {{"docker0", ip(192, 168, 5, 1)}, {"eth0", ip(192, 168, 5, 1)}, {"eth0", ip(192, 168, 1, 2)}},
       {"192.168.1.2", "192.168.5.1"}},
      {"the default route ranks first even on a virtual adapter",
       ip(10, 0, 0, 7),
       {{"eth0", ip(192, 168, 1, 2)}, {"wg0", ip(10, 0, 0, 7)}},
       {"10.0.0.7", "192.168.1.2"}},
      {"Linux virtual interfaces",
       std::nullopt,
       {{"br-1a2b", ip(172, 18, 0, 1)},
        {"veth12", ip(10, 2, 0, 1)},
        {"virbr0", ip(192, 168, 122, 1)},
        {"enp3s0", ip(192, 168, 0, 9)}},
       {"192.168.0.9", "172.18.0.1", "10.2.0.1", "192.168.122.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rank_lan_addresses(c.route, c.addresses), c.expected);
  }
  for (const char* name : {"vEthernet (WSL)", "docker0", "tailscale0", "tun0", "wg0", "virbr0", "lxcbr0", "podman1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_virtual_adapter(name));
  }
  // "Ethernet" is the delicate one here: it must stay physical although "vEthernet" above, which
  // contains it, is virtual.
  for (const char* name : {"Ethernet", "Wi-Fi", "eth0", "enp3s0", "wlan0"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_virtual_adapter(name));
  }
}

TEST(LanWebhook, DiscordTestTimestampAndBodies) {
  struct Case {
    std::string url;
    bool discord;
  };
  // Host and path are matched in any case, and the older domain and a subdomain count as well.
  // Both halves are needed: a channel address on the right host and a webhook path on another host
  // are each refused.
  for (const Case& c : std::vector<Case>{{"https://discord.com/api/webhooks/1/x", true},
                                         {"https://DISCORD.com/API/Webhooks/1/x", true},
                                         {"https://discordapp.com/api/webhooks/1/x", true},
                                         {"https://ptb.discord.com/api/webhooks/1/x", true},
                                         {"https://discord.com/channels/1", false},
                                         {"https://example.com/api/webhooks/1/x", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_discord_webhook_url(c.url), c.discord);
  }
  EXPECT_EQ(webhook_timestamp(1772442303), "2026-03-02T09:05:03+00:00");
  // A time before 1970 is held at the epoch instead of giving an earlier date.
  EXPECT_EQ(webhook_timestamp(-5), "1970-01-01T00:00:00+00:00");

  // Recognized, skipped and failed add up to the total, 6 + 2 + 2 = 10; the 3 under needsReview
  // are not a further part of that sum.
  const RunSummary s{10, 6, 2, 2, 3};
  // Without links the payload has no "download" key at all, rather than one set to null.
  EXPECT_EQ(
      webhook_payload_json("p1", "團", s, std::nullopt, "T"),
      R"({"event":"recognition.completed","projectId":"p1","projectName":"團","summary":{"total":10,"recognized":6,"skipped":2,"failed":2,"needsReview":3},"timestamp":"T"})");
  const auto links = webhook_links("192.168.1.2", 9898, "p1", "tok");
  EXPECT_EQ(links.csv, "http://192.168.1.2:9898/api/projects/p1/export.csv?t=tok");
  // The same summary with links, so the added object is the part under test. The token travels in
  // each address because the export routes ask for it.
  EXPECT_NE(webhook_payload_json("p1", "", s, links, "T")
                .find(R"("download":{"json":"http://192.168.1.2:9898/api/projects/p1/export.json?t=tok","csv":)"),
            std::string::npos);
  // With an empty project name the title ends after its fixed text; the named case below adds a
  // separator and the name.
  EXPECT_EQ(
      discord_body_json("", s, std::nullopt),
      "{\"embeds\":[{\"color\":1013358,\"description\":\"**總張數** 10\u3000**已辨識** 6\u3000**需複查** 3\\n**略過** 2"
      "\u3000**失敗** 2\",\"title\":\"辨識完成\"}],\"username\":\"Kardelo\"}");
  const std::string with_links = discord_body_json("團", s, links);
  EXPECT_NE(with_links.find("\"title\":\"辨識完成 \u00b7 團\""), std::string::npos);
  EXPECT_NE(with_links.find("\\n\\n下載：[JSON](http://192.168.1.2:9898/api/projects/p1/export.json?t=tok) ・ [CSV]("),
            std::string::npos);
  EXPECT_EQ(status_line_text(500), "500 Internal Server Error");
  // A code without a known reason phrase still gives a usable line.
  EXPECT_EQ(status_line_text(299), "299 <unknown status code>");
}

TEST(LanQr, FrameOfTheMarkup) {
  const std::string empty = render_qr_svg("");
  ASSERT_FALSE(empty.empty());
  // One module is one unit of the drawing. The smallest symbol has 21 modules a side, and a quiet
  // margin of 4 on both sides makes 29. The first dark module, the corner of a finder pattern,
  // therefore sits at 4,4.
  EXPECT_EQ(
      empty.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" shape-rendering=\"crispEdges\">"
                  "<rect width=\"29\" height=\"29\" fill=\"#fff\"/><g fill=\"#0f172a\">"
                  "<rect x=\"4\" y=\"4\" width=\"1\" height=\"1\"/>",
                  0),
      0u);
  EXPECT_EQ(empty.substr(empty.size() - 10), "</g></svg>");
  EXPECT_EQ(render_qr_svg("same"), render_qr_svg("same"));
  // The explicit length keeps the NUL in the string; built from the literal alone it would end
  // after "a".
  EXPECT_FALSE(render_qr_svg(std::string("a\0b", 3)).empty());
  const std::string url = "http://192.168.100.200:65535/?t=" + std::string(64, 'f');
  const std::string svg = render_qr_svg(url);
  std::smatch m;
  std::regex coords("x=\"(\\d+)\" y=\"(\\d+)\" width=\"1\"");
  // Start values outside the expected range, so the first match replaces both.
  int max = 0, min = 1000;
  // Walks the dark modules one by one; the background rectangle has neither x nor y and does not
  // match.
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), coords); it != std::sregex_iterator(); ++it) {
    for (int g = 1; g <= 2; ++g) {
      max = std::max(max, std::stoi((*it)[g]));
      min = std::min(min, std::stoi((*it)[g]));
    }
  }
  // The back reference demands the same number twice, so a box that is not square fails to match.
  const std::regex box("viewBox=\"0 0 (\\d+) \\1\"");
  ASSERT_TRUE(std::regex_search(svg, m, box));
  const int n = std::stoi(m[1]);
  EXPECT_EQ(min, 4);
  // Modules are numbered from 0, so with a margin of 4 the last one is at n - 1 - 4. For a box of
  // 29 that is 24, the end of 21 modules starting at 4.
  EXPECT_EQ(max, n - 5);
}

}  // namespace
