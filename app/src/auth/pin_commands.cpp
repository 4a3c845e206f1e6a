// The PIN lock's commands: the bodies live in auth/pin.cpp, this file only registers them.
#include "auth/pin_commands.h"

#include "auth/pin.h"

namespace zelvor_app {

// Each entry's parameter names are the same strings its body uses to fetch the arguments, so the
// two must be changed together. Bodies that use the application state declare uses_state and reach
// it through the call.
void register_auth_commands(CommandTable& table) {
  table.add({.name = "auth_status", .uses_state = true, .body = [](CommandCall& c) {
               return Reply::success(auth_status(*c.state));
             }});
  table.add({.name = "setup_pin", .params = {{"pin", ArgKind::Text}}, .uses_state = true, .body = [](CommandCall& c) {
               return reply_from(setup_pin(*c.state, c.args.text("pin")));
             }});
  // Passes the same process-wide attempt record as change_pin below, so wrong PINs given to either
  // command add up to one count and a lockout from one also blocks the other.
  table.add({.name = "verify_pin", .params = {{"pin", ArgKind::Text}}, .uses_state = true, .body = [](CommandCall& c) {
               return reply_from(verify_pin(*c.state, pin_attempt_state(), c.args.text("pin")));
             }});
  table.add({.name = "change_pin",
             .params = {{"oldPin", ArgKind::Text}, {"newPin", ArgKind::Text}},
             .uses_state = true,
             .body = [](CommandCall& c) {
               return reply_from(
                   change_pin(*c.state, pin_attempt_state(), c.args.text("oldPin"), c.args.text("newPin")));
             }});
  table.add({.name = "set_biometric_enabled",
             .params = {{"enabled", ArgKind::Flag}},
             .uses_state = true,
             .body = [](CommandCall& c) {
               return reply_from(set_biometric_enabled(c.state->data_dir, c.args.flag("enabled")));
             }});
  // Answers with the fixed failure text and never reads the call, so it cannot change the unlocked
  // flag.
  table.add({.name = "biometric_unlock", .uses_state = true, .asynchronous = true, .body = [](CommandCall&) {
               return Reply::failure(TEXT_BIOMETRIC_UNAVAILABLE);
             }});
}

}  // namespace zelvor_app
