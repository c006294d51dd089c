/*
 * Carries out the bookmark operations that span several modules: announcing changes, opening the
 * store, importing, listing sources and exporting. Import and export check and read their input
 * before asking for the store, so a bad path or an unknown source fails without opening the
 * database. The shared store is opened on first use and then handed to later callers.
 */
#include "bookmarks/service.h"

#include "base/log.h"
#include "base/paths.h"
#include "bookmarks/files.h"
#include "bookmarks/netscape.h"

namespace bookmarks {

namespace {

constexpr const char* kTarget = "orvane_desktop::commands::bookmarks";

}  // namespace

// Does nothing without an emitter. A standard exception from the emitter is logged and swallowed,
// so a failed notification doesn't turn into a failure for the caller.
void changed(const Emitter& emit, std::string_view reason, const std::vector<std::string>& ids) {
  if (!emit) return;
  Json payload = Json::object();
  payload["reason"] = reason;
  payload["ids"] = ids;
  try {
    emit("bookmarks:changed", payload);
  } catch (const std::exception& ex) {
    base::log::debug(kTarget, "bookmarks: could not emit the change", {{"error", ex.what()}});
  }
}

Result<std::shared_ptr<BookmarkStore>> SharedStore::get() {
  // Callers wait here while an open runs; after a failure the next one retries.
  std::lock_guard lock(mutex_);
  if (store_) return store_;
  auto dir = base::paths::data_dir();
  if (!dir) return tl::unexpected(BookmarkError::io("no data directory"));
  auto store = TRY(BookmarkStore::open(*dir / "orvane" / "bookmarks.sqlite"));
  // Kept only after a successful open; TRY returns earlier on failure and leaves the pointer null.
  store_ = store;
  return store;
}

Result<ImportReport> run_import(const std::optional<std::string>& source, const std::optional<std::string>& html_path,
                                const sources::Locations& at, const StoreGetter& get_store) {
  // Equal flags mean both were given or neither was; both cases are refused.
  if (source.has_value() == html_path.has_value())
    return tl::unexpected(BookmarkError::invalid_input("pass exactly one of source or htmlPath"));
  std::vector<ImportNode> nodes;
  std::string title;
  Source from = Source::Html;
  if (source) {
    // The id is matched against a fresh detection, so the path to read comes from that detection
    // and not from the caller.
    auto candidates = sources::detect(at, sources::OsKind::Linux);
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.id == *source; });
    if (it == candidates.end()) return tl::unexpected(BookmarkError::unknown_source());
    nodes = TRY(sources::read(*it));
    title = sources::import_folder_title(*it);
    from = it->browser;
  } else {
    auto path = TRY(files::checked_html_path(*html_path));
    std::string text = TRY(files::read_html(path));
    nodes = TRY(netscape::parse(text));
    title = "Imported from HTML (" + files::file_name_text(path) + ")";
  }
  auto store = TRY(get_store());
  ImportReport report = TRY(store->import(nodes, title, from));
  base::log::info(kTarget, "bookmarks: imported",
                  {{"source", std::string(to_text(from))},
                   {"added", std::to_string(report.added)},
                   {"duplicates", std::to_string(report.skipped_duplicates)},
                   {"unsupported", std::to_string(report.skipped_unsupported)}});
  return report;
}

// Reads each candidate in full to count its links. One that fails to read still appears in the
// list, with a reason.
std::vector<sources::ImportSource> list_sources(const sources::Locations& at) {
  std::vector<sources::ImportSource> out;
  for (const auto& c : sources::detect(at, sources::OsKind::Linux))
    out.push_back(sources::describe(c, sources::read(c)));
  return out;
}

Result<uint64_t> export_html(std::string_view path_text, const StoreGetter& get_store) {
  auto path = TRY(files::checked_html_path(path_text));
  auto store = TRY(get_store());
  auto tree = TRY(store->tree());
  // The whole document is built in memory before the write, so a failure to load the tree leaves
  // the target file untouched.
  auto doc = netscape::write(tree);
  TRY(files::write_atomically(path, doc.text));
  return doc.links;
}

}  // namespace bookmarks
