// Small RAII and threading helpers for the GTK window: owned GObject references, and posting
// work from any thread onto the GTK main loop (GTK and WebKit may only be touched there).
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace kardelo::window {

// Drops one GObject reference when it goes out of scope.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object` (which may be null).
template <class T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Runs `work` on the default main context from its next iteration (never inside the caller,
// even on the main thread, so a signal handler may safely post its own clean-up). Thread-safe.
// Work still queued when the loop has ended is never run.
void post_to_main(std::function<void()> work);

}  // namespace kardelo::window
