// Semantic versions (MAJOR.MINOR.PATCH with optional -prerelease and +build) and their order,
// as the update check compares the offered version with the running one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zelvor_app::update {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Parses `text` (an optional leading "v" is accepted). Errors name the text.
vxr_core::Result<SemVer> parse_semver(std::string_view text);

// Precedence of semantic versioning: negative, zero or positive. Build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zelvor_app::update
