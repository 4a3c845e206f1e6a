// `get_status`: the counters of a project's current or last run, read by the pages while a run
// goes on.
#include "processing/status_command.h"

#include "project/project_id.h"

namespace zelvor_app {

namespace {

Json job_status_json(const JobStatus& s) {
  Json j;
  j["total"] = s.total;
  j["preprocessed"] = s.preprocessed;
  j["processed"] = s.processed;
  j["skipped"] = s.skipped;
  j["failed"] = s.failed;
  j["status"] = s.status;
  return j;
}

// Stands in for a project without an entry in jobs, so a page gets the same six fields whether or
// not a run was ever started.
JobStatus idle_status() {
  JobStatus s;
  s.status = "idle";
  return s;
}

}  // namespace

void register_status_command(CommandTable& table) {
  table.add({.name = "get_status",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = job_status_json(idle_status()),
             .body = [](CommandCall& c) {
               const std::string& id = c.args.text("projectId");
               // A malformed id is answered as idle, not as an error, and jobs is not searched for
               // it.
               if (!vxr_core::project::is_valid_project_id(id)) return Reply::success(job_status_json(idle_status()));
               JobStatus status = idle_status();
               {
                 // The entry is copied under the lock and the JSON built after its release, so
                 // other users of jobs wait only for the copy.
                 auto jobs = c.state->jobs.lock();
                 auto it = jobs->find(id);
                 // Looking up with find adds no entry for an unknown project.
                 if (it != jobs->end()) status = it->second;
               }
               return Reply::success(job_status_json(status));
             }});
}

}  // namespace zelvor_app
