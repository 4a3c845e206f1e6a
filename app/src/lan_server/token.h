// The access token of one LAN server run.
#pragma once

#include <string>

#include "common/result.h"

namespace zelvor_app::lan {

// A new `LanToken`: two random version-4 UUIDs in simple form (32 lower-case hex digits each)
// joined, 64 characters; the version and variant bits make characters 13 and 45 "4" and 17 and
// 49 one of 8, 9, a, b. Bytes come from vxr_core::random_bytes; its failure is answered as an
// error. Thread-safe. Never log the result.
vxr_core::Result<std::string> make_lan_token();

}  // namespace zelvor_app::lan
