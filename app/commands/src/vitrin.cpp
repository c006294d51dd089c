// Page-structure deriver commands: `vitrin_refract`, `vitrin_shareable`,
// `video_embed_providers`.
#include "vitrin/vitrin.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "base/runtime.h"
#include "ipc/table.h"
#include "vitrin/cache.h"
#include "vitrin/video.h"

namespace {

int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// The derivation itself; runs on a blocking worker.
ipc::Reply refract(const std::string& url, std::string html) {
  auto capture = vitrin::Capture::make(url, std::move(html), now_seconds());
  if (!capture) return tl::unexpected(capture.error().text());
  return vitrin::Vitrin{vitrin::By::Client}.refract(*capture).to_json();
}

}  // namespace

void register_vitrin(ipc::CommandTable& table) {
  table.bind_async("vitrin_refract", [](ipc::Args args) -> asio::awaitable<ipc::Reply> {
    auto url = CO_TRY(args.text("url"));
    auto html = CO_TRY(args.text("html"));
    // The closure owns both strings, so the worker never reads the command's arguments; `mutable`
    // lets it move the page text on into `refract` instead of copying it.
    auto work = [u = std::move(url), h = std::move(html)]() mutable -> ipc::Reply {
      try {
        return refract(u, std::move(h));
      } catch (const std::exception& e) {
        // A throw from the derivation becomes an error reply here, on the worker; a capture that
        // is merely refused takes the other path and returns its own text without this prefix.
        return tl::unexpected(fmt::format("vitrin task failed: {}", e.what()));
      } catch (...) {
        return tl::unexpected(std::string("vitrin task failed: unknown error"));
      }
    };
    // The closure handles its own exceptions, so this block is for those raised while handing the
    // work over or awaiting it.
    try {
      co_return co_await base::blocking(std::move(work));
    } catch (const std::exception& e) {
      co_return tl::unexpected(fmt::format("vitrin task failed: {}", e.what()));
    }
  });

  // Answers a plain yes or no: an unshareable URL is a successful `false`, and the shareable form
  // itself is not sent back.
  table.bind("vitrin_shareable", [](const ipc::Args& args) -> ipc::Reply {
    auto url = TRY(args.text("url"));
    return ipc::Json(vitrin::cache::shareable_url(url).has_value());
  });

  table.bind("video_embed_providers", [](const ipc::Args&) -> ipc::Reply { return vitrin::video::provider_table(); });
}
