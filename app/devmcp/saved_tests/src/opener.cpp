/*
 * Opens a file with the desktop's default application, or shows it in the file manager, through
 * GIO. open_file is the way in: it calls the Opener installed with set_opener, or desktop_open
 * when there is none. Paths become file URIs first, and GLib errors come back as result texts.
 */
#include "saved_tests/opener.h"

#include <gio/gio.h>

#include <mutex>

namespace saved_tests {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
Opener g_opener;

// Takes ownership of the error and frees it, so the message is copied out first and the caller
// must not use the pointer afterwards.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

base::Result<std::string> uri_of(const fs::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return base::fail(take_error(error));
  std::string out = uri;
  g_free(uri);
  return out;
}

base::Result<void> launch(const fs::path& path) {
  auto uri = TRY(uri_of(path));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return base::fail(take_error(error));
  return {};
}

base::Result<void> show_items(const fs::path& path) {
  auto uri = TRY(uri_of(path));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return base::fail(take_error(error));
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  // g_variant_new takes over the builder and the call consumes the floating variant, so neither is
  // freed here; the bus reference and the reply are. The call waits at most 5000 ms for an answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return base::fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace

base::Result<void> desktop_open(OpenAction action, const fs::path& path) {
  if (action == OpenAction::open) return launch(path);
  auto shown = show_items(path);
  if (shown) return {};
  // Without a file manager on the bus, its folder at least.
  auto folder = launch(path.parent_path());
  if (!folder) return base::fail(shown.error() + "; " + folder.error());
  return {};
}

void set_opener(Opener opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

base::Result<void> open_file(OpenAction action, const fs::path& path) {
  Opener opener;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the lock is released before the call: an opener that itself calls set_opener
    // would otherwise lock g_mutex twice on one thread.
    opener = g_opener;
  }
  return opener ? opener(action, path) : desktop_open(action, path);
}

}  // namespace saved_tests
