// The update commands: check_for_update, download_and_install_update (with the update://progress
// event per received piece) and restart_app.
#include <unistd.h>

#include "update/update_commands.h"

#include "update/install.h"
#include "update/updater.h"

namespace zelvor_app {

namespace {

// Url and signature are left out of the reply: the install command reads them from a fresh
// manifest and takes nothing from its caller.
Json update_info_json(const update::UpdateOffer& offer) {
  Json j;
  j["version"] = offer.version;
  j["current_version"] = offer.current_version;
  j["notes"] = offer.notes ? Json(*offer.notes) : Json(nullptr);
  return j;
}

}  // namespace

void register_update_commands(CommandTable& table) {
  table.add({.name = "check_for_update", .asynchronous = true, .body = [](CommandCall&) {
               auto updater = update::Updater::obtain(update::compiled_updater_settings());
               if (!updater) return Reply::failure(updater.message());
               auto offer = updater->check();
               if (!offer) return Reply::failure(offer.message());
               // No newer version is a success with null, distinct from a failed check. `offer` is
               // a Result around an optional, hence the double dereference below.
               if (!offer->has_value()) return Reply::success(nullptr);
               return Reply::success(update_info_json(**offer));
             }});
  table.add({.name = "download_and_install_update", .asynchronous = true, .body = [](CommandCall& c) {
               auto updater = update::Updater::obtain(update::compiled_updater_settings());
               if (!updater) return Reply::failure(updater.message());
               // The manifest is fetched again, so the version installed is the one offered now,
               // which may differ from an earlier check_for_update reply. Having no offer is a
               // failure here.
               auto offer = updater->check();
               if (!offer) return Reply::failure(offer.message());
               if (!offer->has_value()) return Reply::failure(update::NO_UPDATE_TEXT);
               // Settled before the download, so that a copy which cannot be replaced fails
               // without fetching the package.
               auto prefix = update::installed_prefix();
               if (!prefix) return Reply::failure(prefix.message());
               std::uint64_t downloaded = 0;
               AppHandle& app = c.app;
               auto installed = updater->download_and_install(
                   **offer, *prefix, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
                     // `length` is the size of one piece, so the sum is kept here: pieces of 1000
                     // and 500 bytes report 1000, then 1500. `total` may be unknown and is then
                     // sent as null.
                     downloaded += length;
                     Json progress;
                     progress["downloaded"] = downloaded;
                     progress["total"] = total ? Json(*total) : Json(nullptr);
                     app.emit("update://progress", progress);
                   });
               if (!installed) return Reply::failure(installed.message());
               return Reply::success(nullptr);
             }});
  table.add({.name = "restart_app", .asynchronous = true, .body = [](CommandCall& c) {
               // The host ends its loop and starts the program again; this call never answers.
               if (!c.app.restart()) return Reply::failure("this host cannot restart the program");
               // pause() returns after a handled signal, so the loop is needed to keep this thread
               // from falling through to a reply.
               for (;;) ::pause();
             }});
}

}  // namespace zelvor_app
