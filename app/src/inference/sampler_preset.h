// The sampler presets of a generation, chosen by the environment variable VXR_SAMPLER. Every
// preset decodes greedily; they differ only in the repetition control in front of the
// temperature and greedy steps.
#pragma once

#include <cstdint>
#include <string>

namespace zelvor_app::inference {

struct SamplerPreset {
  enum class Repetition { None, Dry, Penalties };
  std::string name;  // "default", "dry_soft", "baseline", "pen11", "pen12" or "pen13"
  Repetition repetition = Repetition::Dry;
  // DRY
  float dry_multiplier = 0.8f;
  float dry_base = 1.75f;
  std::int32_t dry_allowed_length = 4;
  std::int32_t dry_penalty_last_n = 256;
  // penalties
  std::int32_t penalty_last_n = 0;
  float penalty_repeat = 1.0f;
  float penalty_freq = 0.0f;
  float penalty_present = 0.0f;

  float temperature = 0.1f;
};

// The preset a VXR_SAMPLER value names, compared exactly; none (null), an unknown value or text
// that is not valid UTF-8 gives the default DRY preset. Pure.
SamplerPreset sampler_preset_named(const char* value);

// The preset of the current VXR_SAMPLER, read now. Thread-safe as long as nothing changes the
// environment concurrently.
SamplerPreset sampler_preset_from_env();

}  // namespace zelvor_app::inference
