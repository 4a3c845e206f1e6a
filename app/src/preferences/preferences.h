// Operator preferences kept as ".pref_<key>" flag files in the data folder, and the commands
// that hand work to the desktop: opening a web link, the notification settings, the
// notification permission. Nothing is cached: every call reads or writes the file.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "lib/dispatcher.h"

namespace zelvor_app {

// Whether the end-of-run notification is on. Only a file whose content, trimmed of Unicode
// White_Space, is exactly "0" turns it off; absent, unreadable or non-UTF-8 files leave it on.
bool read_notifications_enabled(const std::filesystem::path& data_dir);

// Whether the first-run tour has ended: anything readable under `.pref_onboarding_done`.
bool is_onboarding_done(const std::filesystem::path& data_dir);

// Writes `content` to the flag file `.pref_<key>` (create or truncate, one write).
vxr_core::Status write_pref_flag(const std::filesystem::path& data_dir, const std::string& key,
                                 const std::string& content);

// Accepts only an absolute http or https address (scheme compared without case) with a host.
vxr_core::Status check_external_url(const std::string& url);

// Registration of the preference and desktop commands.
void register_preference_commands(CommandTable& table);

}  // namespace zelvor_app
