// The desktop export commands run through the command table as the pages call them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "composition/commands.h"
#include "export/export_leftovers.h"
#include "export_test_support.h"
#include "kardelo_test/faults.h"

namespace zelvor_app {
namespace {

using export_test::TempDir;
namespace fs = std::filesystem;

struct Commands {
  AppHandle app{DesktopServices{}};
  CommandTable table = build_command_table();

  Reply call(const std::string& name, Json args) {
    const CommandSpec* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    if (!spec) return Reply::failure("missing");
    return run_command(*spec, app, args);
  }
};

TEST(ExportCsvCommand, WritesTheTextExactly) {
  Commands cmds;
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"with BOM", "\uFEFF\"專案：x\"\n\n\"#\"\n1,\"a\""},
      {"without BOM, CR LF kept", "a,b\r\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / (std::string(c.name) + ".csv");
    const Reply r = cmds.call("export_csv", Json{{"savePath", target.string()}, {"content", c.content}});
    ASSERT_TRUE(r.ok) << r.error_text();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(export_test::read_bytes(target), c.content);
  }
  EXPECT_EQ(export_test::read_bytes(dir / "with BOM.csv").substr(0, 3), "\xEF\xBB\xBF");

  // An existing file is replaced, a longer old content truncated.
  const fs::path existing = dir / "existing.csv";
  export_test::write_bytes(existing, std::string(1000, 'z'));
  ASSERT_TRUE(cmds.call("export_csv", Json{{"savePath", existing.string()}, {"content", "new"}}).ok);
  EXPECT_EQ(export_test::read_bytes(existing), "new");
}

TEST(ExportCsvCommand, Failures) {
  Commands cmds;
  TempDir dir;
  struct Case {
    const char* name;
    Json args;
    std::string error_part;
  } cases[] = {
      {"no such folder", Json{{"savePath", (dir / "no" / "x.csv").string()}, {"content", "a"}},
       "No such file or directory"},
      {"path is a folder", Json{{"savePath", dir.path().string()}, {"content", "a"}}, "Is a directory"},
      {"missing content", Json{{"savePath", (dir / "x.csv").string()}},
       "invalid args `content` for command `export_csv`: command export_csv missing required key content"},
      {"number as content", Json{{"savePath", (dir / "x.csv").string()}, {"content", 5}},
       "invalid args `content` for command `export_csv`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = cmds.call("export_csv", c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error_text().find(c.error_part), std::string::npos) << r.error_text();
  }
  EXPECT_FALSE(fs::exists(dir / "x.csv"));
}

// A write that fails midway (injected through the file writer's fault hook) is answered as an
// error naming the step and the file, for both export commands.
TEST(ExportCommands, AFailedWriteIsAnsweredWithTheStepAndPath) {
  Commands cmds;
  TempDir dir;
  const struct {
    const char* command;
    Json args;
    vxr_core::io::FaultPoint point;
    std::string error_start;
  } cases[] = {
      {"export_csv", Json{{"savePath", (dir / "a.csv").string()}, {"content", "a,b"}}, vxr_core::io::FaultPoint::Write,
       "cannot write " + (dir / "a.csv").string() + ": "},
      {"export_csv", Json{{"savePath", (dir / "b.csv").string()}, {"content", "a,b"}}, vxr_core::io::FaultPoint::Open,
       "cannot create " + (dir / "b.csv").string() + ": "},
      {"export_xlsx",
       Json{{"savePath", (dir / "c.xlsx").string()}, {"headers", Json::array({"a"})}, {"rows", Json::array()}},
       vxr_core::io::FaultPoint::Write, "cannot write " + (dir / "c.xlsx").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.error_start);
    const Reply r = [&] {
      vxr_core::io::ScopedFaultHook fault([&c](vxr_core::io::FaultPoint p, const fs::path&) { return p == c.point; });
      return cmds.call(c.command, c.args);
    }();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error_text().rfind(c.error_start, 0), 0u) << r.error_text();
  }
}

// An export that fails at any write step leaves the operator's earlier file whole and no
// temporary file beside it, for both commands.
TEST(ExportCommands, AFailedWriteLeavesTheEarlierFileWhole) {
  Commands cmds;
  TempDir dir;
  using vxr_core::io::FaultPoint;
  for (const char* command : {"export_csv", "export_xlsx"}) {
    for (FaultPoint point : {FaultPoint::Open, FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename}) {
      SCOPED_TRACE(command + std::string(" step ") + std::to_string(static_cast<int>(point)));
      const fs::path target = dir / "earlier.export";
      const std::string earlier(200000, 'e');
      export_test::write_bytes(target, earlier);
      Json args = std::string(command) == "export_csv"
                      ? Json{{"content", "a,b\n"}}
                      : Json{{"headers", Json::array({"a"})}, {"rows", Json::array({Json::array({"v"})})}};
      args["savePath"] = target.string();
      const Reply r = [&] {
        vxr_core::io::ScopedFaultHook fault([point](FaultPoint p, const fs::path&) { return p == point; });
        return cmds.call(command, args);
      }();
      ASSERT_FALSE(r.ok);
      EXPECT_NE(r.error_text().find(target.string()), std::string::npos) << r.error_text();
      EXPECT_EQ(export_test::read_bytes(target), earlier);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
    }
  }
}

// A save path holding a NUL byte (which would cut the path short) or a relative one (which would
// land in the program's working folder) is refused before anything is written.
TEST(ExportCommands, RefuseSavePathsWithNulOrNotAbsolute) {
  Commands cmds;
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    const char* error;
  } cases[] = {
      {"NUL inside", (dir / "a").string() + std::string("\0b.csv", 6), "儲存路徑含有無效的字元"},
      {"NUL at the end", (dir / "a.csv").string() + std::string(1, '\0'), "儲存路徑含有無效的字元"},
      {"relative", "a.csv", "儲存路徑必須是完整路徑"},
      {"dot relative", "./a.csv", "儲存路徑必須是完整路徑"},
      {"empty", "", "儲存路徑必須是完整路徑"},
  };
  for (const char* command : {"export_csv", "export_xlsx"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(command + std::string(" ") + c.name);
      Json args = std::string(command) == "export_csv" ? Json{{"content", "x"}}
                                                       : Json{{"headers", Json::array({"a"})}, {"rows", Json::array()}};
      args["savePath"] = c.path;
      const Reply r = cmds.call(command, args);
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(r.error_text(), c.error);
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 0);
  EXPECT_FALSE(fs::exists("a.csv"));
}

// TMPDIR, the system's temporary folder, set to a folder of the test for the object's lifetime.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& folder) {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// An export killed while it writes (here: stopped in a child process once its temporary file
// holds the whole file, then killed) leaves that file beside the operator's and nothing in the
// system's temporary folder; the next export to the folder removes it. The folder is on record
// for the next start, which clears it too.
TEST(ExportCommands, AKilledExportsLeftoverGoesWithTheNextExportThere) {
  TempDir data;
  TempDir out;
  TempDir system_tmp;
  const ScopedTmpdir tmpdir(system_tmp.path());
  Commands cmds;
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  cmds.app.manage(std::move(state));

  const struct {
    const char* command;
    const char* file;
    Json args;
  } cases[] = {
      {"export_csv", "名單.csv", Json{{"content", "\uFEFF\"#\",\"中文姓名\"\n1,\"王小明\""}}},
      {"export_xlsx", "名單.xlsx",
       Json{{"title", "專案：A"},
            {"headers", Json::array({"#", "中文姓名"})},
            {"rows", Json::array({Json::array({"1", "王小明"})})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path target = out / c.file;
    export_test::write_bytes(target, "earlier");
    Json args = c.args;
    args["savePath"] = target.string();
    kardelo_test::StoppedChild child = kardelo_test::fork_stopped_at(vxr_core::io::FaultPoint::Sync, target,
                                                                     [&] { (void)cmds.call(c.command, args); });
    ASSERT_TRUE(child.stopped());
    // The whole new file waits beside the target, private; nothing of it is anywhere else.
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(out.path())) {
      if (vxr_core::io::is_writer_temp_name(e.path().filename().string())) beside.push_back(e.path());
    }
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(beside[0].filename().string().rfind("." + std::string(c.file) + ".tmp-", 0), 0u) << beside[0];
    EXPECT_EQ(fs::status(beside[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(system_tmp.path()));
    ASSERT_TRUE(child.kill());
    EXPECT_TRUE(fs::exists(beside[0]));
    EXPECT_TRUE(fs::is_empty(system_tmp.path()));
    EXPECT_EQ(export_test::read_bytes(target), "earlier");
    EXPECT_EQ(export_test::read_bytes(data / exports::LAST_EXPORT_FOLDER_NAME), out.path().string());

    // The next export there, of any file, takes the leftover away.
    const Reply next = cmds.call("export_csv", Json{{"savePath", (out / "another.csv").string()}, {"content", "x"}});
    ASSERT_TRUE(next.ok) << next.error_text();
    EXPECT_FALSE(fs::exists(beside[0]));
    fs::remove(out / "another.csv");
  }

  // Killed once more, and cleared as at a start of the program.
  const fs::path target = out / "名單.csv";
  kardelo_test::StoppedChild child = kardelo_test::fork_stopped_at(vxr_core::io::FaultPoint::Write, target, [&] {
    (void)cmds.call("export_csv", Json{{"savePath", target.string()}, {"content", "rows"}});
  });
  ASSERT_TRUE(child.stopped());
  ASSERT_TRUE(child.kill());
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 3);
  EXPECT_EQ(exports::clear_last_export_folder(data.path()), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 2);
  EXPECT_EQ(export_test::read_bytes(target), "earlier");
}

// The folder on record follows the exports; an export without the program's state (no data
// folder known) records nothing.
TEST(ExportCommands, TheLastExportFolderIsRecorded) {
  TempDir data;
  TempDir out;
  fs::create_directory(out / "second");
  Commands cmds;
  ASSERT_TRUE(cmds.call("export_csv", Json{{"savePath", (out / "a.csv").string()}, {"content", "a"}}).ok);
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  cmds.app.manage(std::move(state));
  EXPECT_FALSE(fs::exists(data / exports::LAST_EXPORT_FOLDER_NAME));
  for (const fs::path& folder : {out.path(), out / "second", out.path()}) {
    ASSERT_TRUE(cmds.call("export_csv", Json{{"savePath", (folder / "a.csv").string()}, {"content", "a"}}).ok);
    EXPECT_EQ(export_test::read_bytes(data / exports::LAST_EXPORT_FOLDER_NAME), folder.string());
  }
  // Only the setting itself is in the data folder: it was replaced whole each time.
  EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), {}), 1);
}

// Earlier versions built workbooks in "kardelo-xlsx-XXXXXX" folders of the system's temporary
// folder, which killed exports left behind: a start removes exactly those that hold nothing but
// their workbook, and nothing else.
TEST(ExportLeftovers, OldWorkbookScratchFoldersAreRemoved) {
  TempDir tmp;
  TempDir elsewhere;
  const std::vector<std::string> removed = {"kardelo-xlsx-Ab12Cd", "kardelo-xlsx-000000"};
  fs::create_directory(tmp / removed[0]);
  export_test::write_bytes(tmp / removed[0] / "export.xlsx", "PK partial workbook");
  fs::create_directory(tmp / removed[1]);
  struct Kept {
    const char* name;
    std::function<void(const fs::path&)> make;
  } kept[] = {
      {"kardelo-xlsx-more01",
       [](const fs::path& p) {
         fs::create_directory(p);
         export_test::write_bytes(p / "export.xlsx", "PK");
         export_test::write_bytes(p / "notes.txt", "mine");
       }},
      {"kardelo-xlsx-book02",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::create_directory(p / "export.xlsx");
       }},
      {"kardelo-xlsx-Ab12C", [](const fs::path& p) { fs::create_directory(p); }},
      {"kardelo-xlsx-Ab12Cd7", [](const fs::path& p) { fs::create_directory(p); }},
      {"kardelo-xlsx-Ab-2Cd", [](const fs::path& p) { fs::create_directory(p); }},
      {"kardelo-xlsx-file01", [](const fs::path& p) { export_test::write_bytes(p, "a file"); }},
      {"kardelo-xlsx-link01", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.path(), p); }},
  };
  for (const auto& k : kept) k.make(tmp / k.name);
  export_test::write_bytes(elsewhere / "export.xlsx", "the operator's");
  // Left an hour ago, as the folders of killed exports are; a fresh one may be a live export's.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (!entry.is_symlink()) fs::last_write_time(entry.path(), an_hour_ago);
  }
  for (const auto& name : removed) fs::last_write_time(tmp / name, an_hour_ago);
  fs::create_directory(tmp / "kardelo-xlsx-fresh1");
  export_test::write_bytes(tmp / "kardelo-xlsx-fresh1" / "export.xlsx", "PK live");

  EXPECT_EQ(exports::clear_old_workbook_scratch(tmp.path()), removed.size());
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(tmp / name)) << name;
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / k.name))) << k.name;
  EXPECT_EQ(export_test::read_bytes(tmp / "kardelo-xlsx-more01" / "export.xlsx"), "PK");
  EXPECT_EQ(export_test::read_bytes(elsewhere / "export.xlsx"), "the operator's");
  EXPECT_EQ(export_test::read_bytes(tmp / "kardelo-xlsx-fresh1" / "export.xlsx"), "PK live");
}

TEST(ExportXlsxCommand, WritesTheWorkbookAndIgnoresTheLock) {
  Commands cmds;
  auto state = std::make_unique<AppState>();
  state->unlocked = false;
  cmds.app.manage(std::move(state));
  TempDir dir;
  struct Case {
    const char* name;
    Json args;
    const char* header_cell;  // where "#" lands
    bool merged;
  } cases[] = {
      {"title",
       Json{{"title", "專案：A"},
            {"headers", Json::array({"#", "x"})},
            {"rows", Json::array({Json::array({"1", "v"})})}},
       "A3", true},
      {"null title", Json{{"title", nullptr}, {"headers", Json::array({"#", "x"})}, {"rows", Json::array()}}, "A1",
       false},
      {"absent title",
       Json{{"headers", Json::array({"#", "x"})}, {"rows", Json::array({Json::array({"1", "v", "extra"})})}}, "A1",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / (std::string(c.name) + ".xlsx");
    c.args["savePath"] = target.string();
    const Reply r = cmds.call("export_xlsx", c.args);
    ASSERT_TRUE(r.ok) << r.error_text();
    const std::string sheet = export_test::unzip_member(target, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(std::string("<c r=\"") + c.header_cell + "\""), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("mergeCell ref=\"A1:B1\"") != std::string::npos, c.merged) << sheet;
  }
}

TEST(ExportXlsxCommand, Failures) {
  Commands cmds;
  TempDir dir;
  const std::string target = (dir / "x.xlsx").string();
  struct Case {
    const char* name;
    Json args;
    std::string error;  // exact, or a part when `part`
    bool part;
  } cases[] = {
      {"cell too long",
       Json{{"savePath", target},
            {"title", nullptr},
            {"headers", Json::array({"a"})},
            {"rows", Json::array({Json::array({std::string(32768, 'x')})})}},
       "String exceeds Excel's limit of 32,767 characters.", false},
      {"rows not a list of lists",
       Json{{"savePath", target}, {"title", nullptr}, {"headers", Json::array({"a"})}, {"rows", Json::array({"a"})}},
       "invalid args `rows` for command `export_xlsx`: invalid type: string \"a\", expected a sequence", false},
      {"number cell",
       Json{{"savePath", target}, {"headers", Json::array({"a"})}, {"rows", Json::array({Json::array({1})})}},
       "invalid args `rows` for command `export_xlsx`: invalid type: integer `1`, expected a string", false},
      {"title a number",
       Json{{"savePath", target}, {"title", 3}, {"headers", Json::array({"a"})}, {"rows", Json::array()}},
       "invalid args `title` for command `export_xlsx`: invalid type: integer `3`, expected a string", false},
      {"no such folder",
       Json{{"savePath", (dir / "no" / "x.xlsx").string()}, {"headers", Json::array({"a"})}, {"rows", Json::array()}},
       "No such file or directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = cmds.call("export_xlsx", c.args);
    ASSERT_FALSE(r.ok);
    if (c.part) {
      EXPECT_NE(r.error_text().find(c.error), std::string::npos) << r.error_text();
    } else {
      EXPECT_EQ(r.error_text(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace zelvor_app
