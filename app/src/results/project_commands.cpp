// The project and result commands of the pages: project folders (create, list, rename, delete),
// photo upload, the result table (get, update, delete a row, delete a row with its photos), the
// photos a run found to be no document (list, remove, read again) and the image view. Each checks the PIN lock through its command rule and the project id before
// it touches the disk.
#include "results/project_commands.h"

#include "processing/upload.h"
#include "project/image_view.h"
#include "project/project_folders.h"
#include "project/project_id.h"
#include "project/project_list.h"
#include "project/result_deletion.h"
#include "project/result_table.h"
#include "project/skipped_photos.h"
#include "results/result_rows.h"

namespace zelvor_app {

namespace {

namespace core = vxr_core::project;

// Starts as an explicit object, so a row without columns still reaches the page as an object.
Json row_json(const core::ResultRow& row) {
  Json j = Json::object();
  for (const auto& [key, value] : row) j[key] = value;
  return j;
}

// Turns an upload outcome into the answer for the page: the uploaded and skipped values as they
// stand, and one entry with name and reason for each refused file.
Json outcome_json(const processing::DesktopUploadOutcome& o) {
  Json j;
  j["uploaded"] = o.uploaded;
  j["skipped"] = o.skipped;
  // Created as an array up front, so the page can loop over "refused" even when nothing was
  // refused.
  Json refused = Json::array();
  for (const auto& r : o.refused) {
    Json item;
    item["name"] = r.name;
    item["reason"] = r.reason;
    refused.push_back(std::move(item));
  }
  j["refused"] = std::move(refused);
  return j;
}

}  // namespace

// Adds the commands to the table, each with its parameters, its lock rule and its body. Commands
// with LockRule::Neutral also give a neutral_answer of the same shape as their ordinary answer, an
// array or a boolean, so a page needs no separate handling for it. The bodies capture nothing and
// reach state and arguments through the CommandCall, so they hold no reference to this function's
// locals. C++ requires the designated initialisers to follow the order in which the fields are
// declared.
void register_project_commands(CommandTable& table) {
  table.add({.name = "create_project",
             .params = {{"name", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Refuse,
             .body = [](CommandCall& c) {
               // The clock and the random source are passed in as arguments, so folder creation
               // does not have to fetch them itself.
               auto info = core::create_project_folder(c.state->projects_dir, c.args.text("name"),
                                                       core::system_clock_source(), core::system_random());
               // The result is tested before it is dereferenced below; on failure its message
               // becomes the reply.
               if (!info.ok()) return Reply::failure(info.message());
               return Reply::success(core::project_info_json(*info));
             }});

  table.add({.name = "list_projects",
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = Json::array(),
             .body = [](CommandCall& c) {
               // An explicit array, so having no projects gives an empty list, the same answer as
               // under the lock.
               Json list = Json::array();
               for (const auto& info : core::read_project_list(c.state->projects_dir)) {
                 list.push_back(core::project_info_json(info));
               }
               return Reply::success(std::move(list));
             }});

  table.add({.name = "rename_project",
             .params = {{"projectId", ArgKind::Text}, {"name", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = false,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               // An id of the wrong form is answered with a successful false, not a failure, so
               // the page sees the same "not done" as for the neutral answer. The test comes
               // before the id is used with the projects folder.
               if (!core::is_valid_project_id(id)) return Reply::success(false);
               return Reply::success(core::rename_project_meta(c.state->projects_dir, id, c.args.text("name")));
             }});

  table.add({.name = "delete_project",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = false,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               // Tested before the removal, since the id selects the folder that is about to be
               // deleted.
               if (!core::is_valid_project_id(id)) return Reply::success(false);
               // The folder goes first. If that fails, the function returns here and the project's
               // job entry stays in memory beside the folder.
               if (!core::remove_project_folder(c.state->projects_dir, id)) return Reply::success(false);
               // The temporary returned by lock() lives until the end of this statement, so the
               // erase happens while it is still held. Erasing comes only after the folder is
               // gone.
               c.state->jobs.lock()->erase(id);
               return Reply::success(true);
             }});

  table.add({.name = "upload_files",
             .params = {{"projectId", ArgKind::Text}, {"filePaths", ArgKind::TextList}},
             .uses_state = true,
             .lock = LockRule::Refuse,
             .body = [](CommandCall& c) {
               // Receives the whole state, not just the projects folder as most bodies pass on.
               auto outcome =
                   processing::upload_files(*c.state, c.args.text("projectId"), c.args.text_list("filePaths"));
               // Fails only when the upload as a whole has no outcome. Single refused files do not
               // make it fail: they are listed with their reasons in a successful reply.
               if (!outcome.ok()) return Reply::failure(outcome.message());
               return Reply::success(outcome_json(*outcome));
             }});

  table.add({.name = "get_results",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = Json::array(),
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               Json rows = Json::array();
               // The list is still empty at this point, so an invalid id looks to the page like a
               // project without results.
               if (!core::is_valid_project_id(id)) return Reply::success(std::move(rows));
               // row_checks() gives a copy of the hooks installed at this moment, or the
               // do-nothing defaults when none were installed, so a later installation cannot
               // change them during this view.
               for (const auto& row : results::result_view(c.state->projects_dir, id, recognition::row_checks())) {
                 rows.push_back(row_json(row));
               }
               return Reply::success(std::move(rows));
             }});

  table.add({.name = "update_result",
             .params = {{"projectId", ArgKind::Text}, {"rowId", ArgKind::Text}, {"updates", ArgKind::TextMap}},
             .uses_state = true,
             .lock = LockRule::Refuse,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               // A failure with a message, unlike the false that the delete commands give: an edit
               // that was not stored must not pass for a completed one.
               if (!core::is_valid_project_id(id)) return Reply::failure("Invalid project ID");
               // Uses the same installed hooks as get_results, so editing and viewing judge a row
               // by the same rules.
               auto updated = results::update_result_row(c.state->projects_dir, id, c.args.text("rowId"),
                                                         c.args.text_map("updates"), recognition::row_checks());
               if (!updated.ok()) return Reply::failure(updated.message());
               // Answers with the value returned by the update, so the page need not ask for the
               // results again to learn it.
               return Reply::success(*updated);
             }});

  table.add({.name = "delete_row",
             .params = {{"projectId", ArgKind::Text}, {"rowId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = false,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               if (!core::is_valid_project_id(id)) return Reply::success(false);
               // remove_row returns an optional; only its presence is passed on, so the page
               // learns whether a row was removed but not what it held.
               return Reply::success(core::remove_row(c.state->projects_dir, id, c.args.text("rowId")).has_value());
             }});

  // Takes the same arguments as delete_row but goes through delete_result_files, which deals with
  // the photos as well as the row. The two commands must not be swapped.
  table.add({.name = "delete_result",
             .params = {{"projectId", ArgKind::Text}, {"rowId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = false,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               // Checked before any file is deleted; a malformed id changes nothing and answers
               // false.
               if (!core::is_valid_project_id(id)) return Reply::success(false);
               return Reply::success(core::delete_result_files(c.state->projects_dir, id, c.args.text("rowId")));
             }});

  // The photos a run found to be no document: their stored names, for the workspace to show.
  table.add({.name = "list_skipped_images",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = Json::array(),
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               Json names = Json::array();
               // Returns the still empty array, so an invalid id and a project without such photos
               // look alike to the page.
               if (!core::is_valid_project_id(id)) return Reply::success(std::move(names));
               for (const auto& name : core::list_skipped_photos(c.state->projects_dir, id)) names.push_back(name);
               return Reply::success(std::move(names));
             }});

  // Removes such a photo with its working images and its digest; false when it is not one.
  table.add({.name = "delete_skipped_image",
             .params = {{"projectId", ArgKind::Text}, {"filename", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = false,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               if (!core::is_valid_project_id(id)) return Reply::success(false);
               // Passes the core result through reply_from instead of wrapping it in success, so
               // the reply is built from the result itself and not from a plain boolean.
               return reply_from(core::delete_skipped_photo(c.state->projects_dir, id, c.args.text("filename")));
             }});

  // Makes such a photo pending again, for the next run to read it once more; false when it is
  // not one.
  table.add({.name = "reread_skipped_image",
             .params = {{"projectId", ArgKind::Text}, {"filename", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = false,
             .body = [](CommandCall& c) {
               const auto& id = c.args.text("projectId");
               if (!core::is_valid_project_id(id)) return Reply::success(false);
               // Calls forget_skipped_photo, not the delete function used above: the photo has to
               // remain for the next run to read it.
               return reply_from(core::forget_skipped_photo(c.state->projects_dir, id, c.args.text("filename")));
             }});

  // Uses LockRule::Refuse and gives no neutral_answer, unlike the list commands, for which an
  // empty array can stand in.
  table.add({.name = "get_image_data",
             .params = {{"projectId", ArgKind::Text}, {"filename", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Refuse,
             .body = [](CommandCall& c) {
               return reply_from(
                   core::image_data_url(c.state->projects_dir, c.args.text("projectId"), c.args.text("filename")));
             }});
}

}  // namespace zelvor_app
