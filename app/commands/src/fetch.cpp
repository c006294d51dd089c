#include "base/runtime.h"
#include "ipc/table.h"
#include "vexa_client/page_fetch.h"

namespace {

// `fetch_url`: a public page as text, through the guarded fetch. The
// callable is named before co_await (g++ 12 double-destroys temporaries there).
asio::awaitable<ipc::Reply> fetch_url(ipc::Args args) {
  auto url = CO_TRY(args.text("url"));
  auto language = CO_TRY(args.opt_text("language"));
  auto work = [u = std::move(url), l = std::move(language)] { return vexa_client::page_fetch::fetch_url(u, l); };
  auto fetched = co_await base::blocking(std::move(work));
  auto body = CO_TRY(fetched);
  co_return ipc::Json(std::move(body));
}

}  // namespace

void register_fetch(ipc::CommandTable& table) {
  table.bind_async("fetch_url", fetch_url);
}
