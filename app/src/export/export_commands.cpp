// The desktop export commands: the page builds the file's content, these only write it where the
// operator chose in the save dialog. They read no project file and ignore the PIN lock. An export
// replaces the chosen file in one step, so a failed or killed export leaves the earlier file whole;
// the folder is recorded first, so that the next start clears what a killed export left there.
#include "export/export_commands.h"

#include <optional>
#include <string>

#include "common/atomic_file.h"
#include "export/export_leftovers.h"
#include "export/export_workbook.h"

namespace zelvor_app {

namespace {

constexpr const char* EXPORT_PATH_HOLDS_NUL = "儲存路徑含有無效的字元";
constexpr const char* EXPORT_PATH_NOT_ABSOLUTE = "儲存路徑必須是完整路徑";

// Why a save path from the page cannot be written: a NUL byte would cut the path short (the
// file would land elsewhere), and a relative path would land in the program's working folder.
std::optional<std::string> save_path_refusal(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::string(EXPORT_PATH_HOLDS_NUL);
  if (path.empty() || path.front() != '/') return std::string(EXPORT_PATH_NOT_ABSOLUTE);
  return std::nullopt;
}

// Records where the export goes (when the program's state is there to say where the data folder is).
void remember_folder_of(CommandCall& c, const std::string& save_path) {
  if (const AppState* state = c.app.state()) exports::remember_export_folder(state->data_dir, save_path);
}

}  // namespace

void register_export_commands(CommandTable& table) {
  // Writes the page's CSV text byte for byte: no byte-order mark added, no line ends changed.
  table.add({.name = "export_csv",
             .params = {{"savePath", ArgKind::Text}, {"content", ArgKind::Text}},
             .body = [](CommandCall& c) {
               if (auto why = save_path_refusal(c.args.text("savePath"))) return Reply::failure(*why);
               remember_folder_of(c, c.args.text("savePath"));
               return reply_from(vxr_core::io::write_export_file(c.args.text("savePath"), c.args.text("content")));
             }});

  // Builds the export workbook from the page's title, header cells and rows and saves it.
  table.add({.name = "export_xlsx",
             .params = {{"savePath", ArgKind::Text},
                        {"title", ArgKind::OptionalText},
                        {"headers", ArgKind::TextList},
                        {"rows", ArgKind::TextTable}},
             .body = [](CommandCall& c) {
               if (auto why = save_path_refusal(c.args.text("savePath"))) return Reply::failure(*why);
               remember_folder_of(c, c.args.text("savePath"));
               return reply_from(exports::save_export_workbook(c.args.text("savePath"), c.args.optional_text("title"),
                                                               c.args.text_list("headers"), c.args.text_table("rows")));
             }});
}

}  // namespace zelvor_app
