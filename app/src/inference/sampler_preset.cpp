/*
 * Turns a name into a complete SamplerPreset, with one builder for each kind of repetition
 * control. Fields that a builder leaves alone keep the struct's defaults.
 */
#include "inference/sampler_preset.h"

#include <cstdlib>
#include <cstring>

#include "text/unicode.h"

namespace zelvor_app::inference {

namespace {

SamplerPreset dry(const char* name, float multiplier, std::int32_t allowed_length) {
  SamplerPreset p;
  p.name = name;
  p.repetition = SamplerPreset::Repetition::Dry;
  p.dry_multiplier = multiplier;
  p.dry_base = 1.75f;
  p.dry_allowed_length = allowed_length;
  p.dry_penalty_last_n = 256;
  return p;
}

SamplerPreset penalties(const char* name, std::int32_t last_n, float repeat) {
  SamplerPreset p;
  p.name = name;
  // The DRY fields keep their non-zero defaults here, so `repetition`, not the field values, tells
  // which control applies.
  p.repetition = SamplerPreset::Repetition::Penalties;
  p.penalty_last_n = last_n;
  p.penalty_repeat = repeat;
  p.penalty_freq = 0.0f;
  p.penalty_present = 0.0f;
  return p;
}

}  // namespace

SamplerPreset sampler_preset_named(const char* value) {
  // The null test must come first: getenv gives null for an unset variable, and strcmp needs a
  // real string.
  if (value && vxr_core::text::is_valid_utf8(value)) {
    if (std::strcmp(value, "dry_soft") == 0) return dry("dry_soft", 0.5f, 8);
    if (std::strcmp(value, "baseline") == 0) {
      SamplerPreset p;
      p.name = "baseline";
      // Set explicitly, because a new SamplerPreset starts out as Dry.
      p.repetition = SamplerPreset::Repetition::None;
      return p;
    }
    if (std::strcmp(value, "pen11") == 0) return penalties("pen11", 64, 1.1f);
    if (std::strcmp(value, "pen12") == 0) return penalties("pen12", 128, 1.2f);
    if (std::strcmp(value, "pen13") == 0) return penalties("pen13", 256, 1.3f);
  }
  return dry("default", 0.8f, 4);
}

SamplerPreset sampler_preset_from_env() { return sampler_preset_named(std::getenv("VXR_SAMPLER")); }

}  // namespace zelvor_app::inference
