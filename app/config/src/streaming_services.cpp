/*
 * Keeps the list of streaming services in one static table, filled on first use, and lets callers
 * read it, look up an entry by id or add a row. Lookups hand out pointers into the table itself,
 * so the vector must not reallocate after it is built. Adding therefore goes only as far as the
 * room reserved at the start.
 */
#include "config/streaming_services.h"

namespace config {

namespace {

std::vector<StreamingApp>& table() {
  static std::vector<StreamingApp> apps = [] {
    std::vector<StreamingApp> shipped = {
        {"netflix",
         "Netflix",
         "https://www.netflix.com/browse",
         {"netflix.com", "accounts.google.com", "appleid.apple.com", "facebook.com"}},
        {"prime-video",
         "Prime Video",
         "https://www.primevideo.com/",
         {"primevideo.com", "amazon.com", "amazonvideo.com", "media-amazon.com", "ssl-images-amazon.com",
          "images-amazon.com", "aiv-cdn.net", "aiv-delivery.net", "amazon.co.uk", "amazon.de", "amazon.co.jp",
          "amazon.fr", "amazon.es", "accounts.google.com", "appleid.apple.com", "facebook.com"}},
        {"disney-plus",
         "Disney+",
         "https://www.disneyplus.com/",
         {"disneyplus.com", "disney-plus.net", "bamgrid.com", "dssott.com", "disneystreaming.com",
          "accounts.google.com", "appleid.apple.com", "facebook.com"}},
        {"hbo-max",
         "HBO Max",
         "https://play.max.com/",
         {"max.com", "hbomax.com", "hbo.com", "hbomaxcdn.com", "accounts.google.com", "appleid.apple.com",
          "facebook.com"}},
        {"apple-tv-plus",
         "Apple TV+",
         "https://tv.apple.com/",
         {"apple.com", "mzstatic.com", "cdn-apple.com", "aaplimg.com", "accounts.google.com", "appleid.apple.com",
          "facebook.com"}},
        {"crunchyroll",
         "Crunchyroll",
         "https://www.crunchyroll.com/",
         {"crunchyroll.com", "crunchyrollsvc.com", "vrv.co", "etp-cdn.com", "accounts.google.com", "appleid.apple.com",
          "facebook.com"}},
        {"youtube",
         "YouTube",
         "https://www.youtube.com/",
         {"youtube.com", "youtu.be", "ytimg.com", "google.com", "googlevideo.com", "ggpht.com", "accounts.google.com",
          "appleid.apple.com", "facebook.com"}},
        {"twitch",
         "Twitch",
         "https://www.twitch.tv/",
         {"twitch.tv", "twitchcdn.net", "jtvnw.net", "ttvnw.net", "twitchsvc.net", "amazon.com", "accounts.google.com",
          "appleid.apple.com", "facebook.com"}},
    };
    // Room for the harness rows, so entries handed out earlier stay where they are.
    shipped.reserve(shipped.size() + kHarnessRows);
    // Returning the local by name moves or elides the vector, so the reserved capacity reaches the
    // static; a copy would not have to keep it.
    return shipped;
  }();
  return apps;
}

}  // namespace

const std::vector<StreamingApp>& streaming_apps() {
  return table();
}

bool add_harness_app(StreamingApp app) {
  auto& t = table();
  // The check against capacity comes before push_back because growing past it would move the rows
  // and leave earlier pointers dangling. The duplicate check has to read app.id before the move
  // below, which may empty it.
  if (t.size() >= t.capacity() || app_for(app.id)) return false;
  t.push_back(std::move(app));
  return true;
}

// Compares ids exactly, case included, and gives null for an unknown id.
const StreamingApp* app_for(std::string_view id) {
  for (const auto& a : streaming_apps())
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace config
