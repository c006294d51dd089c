/*
 * Binds the bookmark commands to the IPC table. Handlers decode any arguments first, then refuse
 * callers other than the main webview, then run the real work as a job on the blocking pool and
 * await it. Plain store operations go through with_store(), while import and export receive a
 * getter for the store. Results and errors become replies through answer() and err(), and commands
 * that alter bookmarks announce the change through the emitter only after they succeed.
 */
#include "bookmarks/commands.h"

#include <asio/awaitable.hpp>

#include "base/runtime.h"

namespace {

using bookmarks::BookmarkStore;
using ipc::Args;
using ipc::Json;
using ipc::Reply;

// Compares the label of the calling webview. Handlers call it before they make a job, so a refused
// caller never reaches the store.
bool main_only(const Args& a) {
  return a.caller().webview == bookmarks::kMainWebview;
}
Reply forbidden() {
  return base::fail(bookmarks::forbidden_text());
}
Reply err(const bookmarks::BookmarkError& e) {
  return base::fail(bookmarks::error_text(e));
}

// The error is answered first, so *r is read only on success. uint64_t and string lists convert to
// JSON directly; any other type needs a to_json() overload, or the template won't compile.
template <class T>
Reply answer(const bookmarks::Result<T>& r) {
  if (!r) return err(r.error());
  if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, std::vector<std::string>>) {
    return Json(*r);
  } else {
    return bookmarks::to_json(*r);
  }
}

// Runs `f` with the shared store on the blocking pool. The awaitable is made
// outside the co_await expression: g++ 12 destroys the temporaries of a
// co_await expression twice (a lambda's captures included).
template <class F>
asio::awaitable<Reply> with_store(const std::shared_ptr<bookmarks::SharedStore>& shared, F f) {
  // Captures shared by value so that it lives until the job has run. get() is called inside the
  // job, so a failure to obtain the store becomes an error reply, and f must not keep the
  // reference it is given beyond the call.
  return base::blocking([shared, f = std::move(f)]() -> Reply {
    auto store = TRY(shared->get(), bookmarks::error_text);
    return f(*store);
  });
}

template <class T>
base::Result<T> record(const Args& a, std::string_view key, base::Result<T> (*decode)(const Json&)) {
  return a.record<T>(key, std::function<base::Result<T>(const Json&)>(decode));
}

}  // namespace

namespace bookmarks {

void register_commands(ipc::CommandTable& table, CommandServices services) {
  auto store = services.store;
  auto emit = services.emit;
  // Import and export take this getter uncalled, so the store isn't obtained here but when they
  // ask for it.
  auto getter = [store] { return store->get(); };
  // Runs the same decoder as the add handler and throws the value away; only the error text
  // matters, and none means that the record is accepted.
  table.set_record_check("NewBookmark", [](const Json& v) -> std::optional<std::string> {
    auto r = bookmarks::decode_new_bookmark(v);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  });
  table.set_record_check("BookmarkPatch", [](const Json& v) -> std::optional<std::string> {
    auto r = bookmarks::decode_patch(v);
    return r ? std::nullopt : std::optional<std::string>(r.error());
  });

  table.bind_async("bookmarks_list", [store](Args a) -> asio::awaitable<Reply> {
    // A bad argument ends the handler here, so it is reported before the caller is checked.
    auto since = CO_TRY(a.opt_i64("sinceUpdatedAt"));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [since](BookmarkStore& s) { return answer(s.list(since)); });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_tree", [store](Args a) -> asio::awaitable<Reply> {
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [](BookmarkStore& s) { return answer(s.tree()); });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_by_url", [store](Args a) -> asio::awaitable<Reply> {
    auto url = CO_TRY(a.text("url"));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [url](BookmarkStore& s) { return answer(s.by_url(url)); });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_is_bookmarked", [store](Args a) -> asio::awaitable<Reply> {
    auto url = CO_TRY(a.text("url"));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [url](BookmarkStore& s) -> Reply {
      // Answers from the by_url() list: no match gives false, one or more give true.
      auto r = TRY(s.by_url(url), bookmarks::error_text);
      return Json(!r.empty());
    });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_search", [store](Args a) -> asio::awaitable<Reply> {
    auto query = CO_TRY(a.text("query"));
    auto limit = CO_TRY(a.opt_u64("limit"));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [query, limit](BookmarkStore& s) { return answer(s.search(query, limit)); });
    co_return co_await std::move(job);
  });

  table.bind_async("bookmarks_add", [store, emit](Args a) -> asio::awaitable<Reply> {
    auto input = CO_TRY(record<bookmarks::NewBookmark>(a, "input", bookmarks::decode_new_bookmark));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [input, emit](BookmarkStore& s) -> Reply {
      auto r = s.add(input);
      // Sent from within the job, once the store has accepted the change and before the reply is
      // built, so a failed add announces nothing.
      if (r) bookmarks::changed(emit, "add", {r->id});
      return answer(r);
    });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_update", [store, emit](Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("id"));
    auto patch = CO_TRY(record<bookmarks::BookmarkPatch>(a, "patch", bookmarks::decode_patch));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [id, patch, emit](BookmarkStore& s) -> Reply {
      auto r = s.update(id, patch);
      if (r) bookmarks::changed(emit, "update", {id});
      return answer(r);
    });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_move", [store, emit](Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("id"));
    auto parent = CO_TRY(a.text("parentId"));
    auto index = CO_TRY(a.opt_u64("index"));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [id, parent, index, emit](BookmarkStore& s) -> Reply {
      auto r = s.move_to(id, parent, index);
      if (r) bookmarks::changed(emit, "move", {id});
      return answer(r);
    });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_delete", [store, emit](Args a) -> asio::awaitable<Reply> {
    auto id = CO_TRY(a.text("id"));
    if (!main_only(a)) co_return forbidden();
    auto job = with_store(store, [id, emit](BookmarkStore& s) -> Reply {
      auto r = s.remove(id);
      // Passes on the ids that remove() returned and not just the requested one; the reply is
      // built from the same result.
      if (r) bookmarks::changed(emit, "delete", *r);
      return answer(r);
    });
    co_return co_await std::move(job);
  });

  table.bind_async("bookmarks_import", [getter, emit](Args a) -> asio::awaitable<Reply> {
    auto source = CO_TRY(a.opt_text("source"));
    auto html = CO_TRY(a.opt_text("htmlPath"));
    if (!main_only(a)) co_return forbidden();
    auto job = base::blocking([source, html, getter, emit]() -> Reply {
      auto r = bookmarks::run_import(source, html, bookmarks::sources::Locations::system(), getter);
      // An import can succeed without a folder id; then nothing is announced, and the caller still
      // gets the result.
      if (r && r->folder_id) bookmarks::changed(emit, "import", {*r->folder_id});
      return answer(r);
    });
    co_return co_await std::move(job);
  });
  // Needs no store, so the handler captures nothing. Locations::system() is called anew each time,
  // and finding no sources gives an empty array, not an error.
  table.bind_async("bookmarks_import_sources", [](Args a) -> asio::awaitable<Reply> {
    if (!main_only(a)) co_return forbidden();
    auto job = base::blocking([]() -> Reply {
      Json out = Json::array();
      for (const auto& s : bookmarks::list_sources(bookmarks::sources::Locations::system()))
        out.push_back(bookmarks::sources::to_json(s));
      return out;
    });
    co_return co_await std::move(job);
  });
  table.bind_async("bookmarks_export_html", [getter](Args a) -> asio::awaitable<Reply> {
    auto path = CO_TRY(a.text("path"));
    if (!main_only(a)) co_return forbidden();
    auto job = base::blocking([path, getter]() -> Reply { return answer(bookmarks::export_html(path, getter)); });
    co_return co_await std::move(job);
  });
}

}  // namespace bookmarks
