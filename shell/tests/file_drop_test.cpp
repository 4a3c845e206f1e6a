// The paths handed to the page for files dropped on the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/file_drop.h"

namespace kardelo::window {
namespace {

// Each case pairs a URI list with the exact paths expected, in order; refused entries vanish
// without leaving a gap. The escaped name checks that %20 becomes a blank and three escaped bytes
// one UTF-8 character.
TEST(FileDrop, LocalPathsFromUriList) {
  struct Case {
    const char* name;
    std::vector<const char*> uris;
    std::vector<std::string> paths;
  } cases[] = {
      {"plain and escaped", {"file:///tmp/a.jpg", "file:///tmp/a%20b%E5%9C%98.png"}, {"/tmp/a.jpg", "/tmp/a b團.png"}},
      {"localhost is this machine", {"file://localhost/home/x.jpg"}, {"/home/x.jpg"}},
      {"other hosts and schemes are left out",
       {"file://fileserver/share/x.jpg", "https://example.invalid/x.jpg", "smb://h/x.jpg", "not a uri"},
       {}},
      {"order kept", {"file:///b", "file:///a"}, {"/b", "/a"}},
      {"empty list", {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function reads up to a null pointer, so even the empty case passes a valid array.
    c.uris.push_back(nullptr);
    EXPECT_EQ(local_paths_from_uris(c.uris.data()), c.paths);
  }
  // No array at all also gives no paths.
  EXPECT_TRUE(local_paths_from_uris(nullptr).empty());
}

}  // namespace
}  // namespace kardelo::window
