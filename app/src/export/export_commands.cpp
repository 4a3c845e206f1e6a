// The desktop export commands: the page builds the file's content, these only write it where the
// operator chose in the save dialog. They read no project file and ignore the PIN lock.
#include "export/export_commands.h"

#include "common/atomic_file.h"
#include "export/export_workbook.h"

namespace zelvor_app {

void register_export_commands(CommandTable& table) {
  // Writes the page's CSV text byte for byte: no byte-order mark added, no line ends changed.
  table.add({.name = "export_csv",
             .params = {{"savePath", ArgKind::Text}, {"content", ArgKind::Text}},
             .body = [](CommandCall& c) {
               return reply_from(vxr_core::io::write_file_plain(c.args.text("savePath"), c.args.text("content")));
             }});

  // Builds the export workbook from the page's title, header cells and rows and saves it.
  table.add({.name = "export_xlsx",
             .params = {{"savePath", ArgKind::Text},
                        {"title", ArgKind::OptionalText},
                        {"headers", ArgKind::TextList},
                        {"rows", ArgKind::TextTable}},
             .body = [](CommandCall& c) {
               return reply_from(exports::save_export_workbook(c.args.text("savePath"), c.args.optional_text("title"),
                                                               c.args.text_list("headers"), c.args.text_table("rows")));
             }});
}

}  // namespace zelvor_app
