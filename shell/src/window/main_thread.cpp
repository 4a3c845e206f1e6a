#include "window/main_thread.h"

namespace kardelo::window {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

}  // namespace

void post_to_main(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // GLib owns the callable from here on and frees it through free_posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), free_posted);
}

}  // namespace kardelo::window
