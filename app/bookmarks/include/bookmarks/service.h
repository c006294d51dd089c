#pragma once
// What the bookmark commands share: the one store of the process, the
// "bookmarks:changed" event, and the blocking work of import, listing and
// export.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/model.h"
#include "bookmarks/sources.h"
#include "bookmarks/store.h"

namespace bookmarks {

// Delivers an event to the window "main".
using Emitter = std::function<void(std::string_view event, const Json& payload)>;
// Emits "bookmarks:changed" {reason, ids} through `emit` (none: nothing); a failure to emit is ignored.
void changed(const Emitter& emit, std::string_view reason, const std::vector<std::string>& ids);

// The store at data_dir/orvane/bookmarks.sqlite, opened on first use (the
// data folder is read then); a failed open is tried again by the next caller.
// One per process, made at start-up. Blocking.
class SharedStore {
 public:
  Result<std::shared_ptr<BookmarkStore>> get();

 private:
  std::mutex mutex_;
  std::shared_ptr<BookmarkStore> store_;
};

using StoreGetter = std::function<Result<std::shared_ptr<BookmarkStore>>()>;

// bookmarks_import: exactly one of a detected source id or an HTML path. Blocking.
Result<ImportReport> run_import(const std::optional<std::string>& source, const std::optional<std::string>& html_path,
                                const sources::Locations& at, const StoreGetter& get_store);
// bookmarks_import_sources. Blocking.
std::vector<sources::ImportSource> list_sources(const sources::Locations& at);
// bookmarks_export_html: the number of links written. Blocking.
Result<uint64_t> export_html(std::string_view path, const StoreGetter& get_store);

}  // namespace bookmarks
