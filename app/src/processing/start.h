// Starting a recognition run of one project, and the list of photos that wait for one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "project/result_row.h"
#include "state/app_state.h"

namespace zelvor_app {

// The stored photos of the project's images folder (one level) that no row names in its
// source_files and that no earlier run found to be no document (images/.skipped): extension jpg,
// jpeg or png in any case, not a working file (*.pp.jpg, *.tmp.jpg). Full paths in listing order. Never fails: an unreadable folder gives none, and an
// entry that cannot be listed is skipped (io::list_folder).
std::vector<std::filesystem::path> collect_pending_images(const std::filesystem::path& projects_dir,
                                                          const std::string& project_id);

// Checks the lock and the project, lists the pending photos, marks the project "processing" in
// AppState.jobs, loads the engines and starts the run on a thread of its own. Answers the number
// of photos queued (0 starts nothing) or the refusal text. Thread-safe: of two starts of one
// project, exactly one proceeds.
vxr_core::Result<std::uint64_t> start_processing(AppHandle& app, const std::string& project_id);

// Merges recognised rows into the project's table: under the project's lock, re-reads data.csv,
// merges each row in order and rewrites it. A table that exists but cannot be read, or cannot be
// read back whole (read_project_rows_for_rewrite), is left alone and its error answered.
vxr_core::Status merge_into_project(const std::filesystem::path& projects_dir, const std::string& project_id,
                                    const std::vector<vxr_core::project::ResultRow>& rows);

namespace processing {

// What a finished run hands its summary to (the LAN server's completion webhook, which installs
// it when its commands are registered). Thread-safe; nullptr removes it.
using RunFinishedHook = std::function<void(AppHandle& app, const std::string& project_id, const RunSummary& summary)>;
void set_run_finished_hook(RunFinishedHook hook);

// Hands a finished run's summary to the installed hook; without one, nothing happens.
void announce_run_finished(AppHandle& app, const std::string& project_id, const RunSummary& summary);

}  // namespace processing

// Registration of start_processing and the other run commands.
void register_processing_commands(CommandTable& table);

}  // namespace zelvor_app
