// What a tab's page capture collected: network_requests, console_messages,
// network_stats and error_detail.
#include <fmt/format.h>
#include <glib.h>

#include "devtools/capture/refresh.h"
#include "devtools/dispatch/errors_listing.h"
#include "devtools/errors/event.h"
#include "devtools/errors/store.h"
#include "devtools/hub/hub.h"
#include "devtools/listing/listing.h"
#include "devtools/perf/text.h"
#include "devtools/server/args.h"
#include "dispatch/arms.h"

namespace devtools::dispatch {
namespace {

// Answers the tools that read a tab's captured errors, performance, requests and console. Each
// handler awaits this refresh before it reads the hub, so a new handler should keep that order or
// it may answer from older data. The hub can be absent; that counts as nothing captured, not as a
// failure, though error_detail then finds no group. Records become labelled page text, mostly with
// JSON beside it, while error_detail answers in JSON alone.
asio::awaitable<void> refresh(Call& c) {
  auto refreshing = server::refresh_capture(c.host(), c.tab());
  co_await std::move(refreshing);
}

// Takes the listing by value so that its parts can be moved out; the data is passed through sorted
// on the way.
Out listing_out(listing::Listing l) {
  return Out::page_text_data(std::move(l.label), std::move(l.text), std::move(l.footer),
                             base::json::sorted(std::move(l.data)));
}

// "kinds": absent or null, no filter; else an array of kind names.
base::Result<ErrorsQuery> errors_query(const base::json::Json& args) {
  ErrorsQuery q;
  q.since = server::arg_u64(args, "sinceSeq").value_or(0);
  // Arguments that are not an object yield the end iterator, so they count as having no filter.
  auto it = args.is_object() ? args.find("kinds") : args.end();
  if (it == args.end() || it->is_null()) return q;
  if (!it->is_array()) return base::fail("kinds must be an array of kind names");
  std::vector<errors::ErrorKind> kinds;
  for (const auto& k : *it) {
    // A value that is not a string is dumped to text so that the refusal can name it: 5 gives
    // "unknown kind 5". One bad element refuses the whole query.
    auto name = k.is_string() ? k.get<std::string>() : k.dump();
    auto kind = errors::parse_kind(name);
    if (!kind)
      return base::fail(
          fmt::format("unknown kind {}: use console, exception, rejection, http, network, slow, resource", name));
    kinds.push_back(*kind);
  }
  // An empty array gets this far and sets an empty list, which is distinct from leaving kinds
  // unset.
  q.kinds = std::move(kinds);
  return q;
}

}  // namespace

asio::awaitable<base::Result<Out>> errors(Call& c) {
  auto q = errors_query(c.args);
  if (!q) co_return base::fail(q.error());
  co_await refresh(c);
  auto hub = c.host().hub();
  // Stands in when there is no hub. It is a local declared before store because store may refer to
  // it until the answer is built.
  errors::ErrorStore empty;
  const auto& store = hub ? hub->errors() : empty;
  auto [body, footer] = errors_parts(store, c.tab(), c.call.settings, *q);
  // The text and the JSON are built from the same store and query, with no co_await between the
  // two reads.
  co_return Out::page_text_data(errors_label(c.tab()), std::move(body), std::move(footer),
                                base::json::sorted(errors_data(store, c.tab(), c.call.settings, *q)));
}

asio::awaitable<base::Result<Out>> page_performance(Call& c) {
  co_await refresh(c);
  auto nav = server::arg_u64(c.args, "navId");
  auto url = server::arg_str(c.args, "url");
  // Absent means 5 and larger values stop at 20, so 50 becomes 20; 0 stays 0.
  const size_t history = std::min<uint64_t>(server::arg_u64(c.args, "history").value_or(5), 20);
  auto hub = c.host().hub();
  std::vector<perf::PerfRecord> records;
  if (hub) records = hub->perf(c.tab());
  // The reader holds its own copy of the hub handle and gives an empty history when there is none.
  perf::HistoryRead read = [hub](std::string_view page, size_t limit) {
    return hub ? hub->perf_history(page, limit) : std::vector<perf::PerfSample>{};
  };
  // A view into url, which therefore has to stay alive and unchanged until page_performance
  // returns.
  std::optional<std::string_view> page;
  if (url) page = *url;
  auto answer = perf::page_performance(c.tab(), records, read, nav, page, history);
  if (!answer) co_return base::fail(answer.error());
  co_return Out::page_text_data("page performance of tab " + c.tab(), std::move(answer->text), std::move(answer->note),
                                std::move(answer->data));
}

asio::awaitable<base::Result<Out>> network_requests(Call& c) {
  co_await refresh(c);
  auto args = listing::network_query(c.args);
  if (!args) co_return base::fail(args.error());
  auto hub = c.host().hub();
  std::vector<capture::NetworkEntry> entries;
  uint64_t next = 0;
  // One hub read fills both the entries and next, so they belong together. Without a hub the list
  // is empty and next stays 0.
  if (hub) std::tie(entries, next) = hub->network(c.tab(), args->query);
  // Left unset when the call carries no tab record; the listing is then built without a page
  // origin.
  std::optional<std::string> origin;
  if (c.call.tab) origin = listing::origin_of(c.call.tab->url);
  co_return listing_out(listing::network_listing(c.tab(), *args, std::move(entries), next, origin));
}

asio::awaitable<base::Result<Out>> console_messages(Call& c) {
  co_await refresh(c);
  auto q = listing::console_query(c.args);
  if (!q) co_return base::fail(q.error());
  auto hub = c.host().hub();
  std::vector<capture::ConsoleEntry> entries;
  uint64_t next = 0;
  if (hub) std::tie(entries, next) = hub->console(c.tab(), *q);
  co_return listing_out(listing::console_listing(c.tab(), *q, entries, next));
}

asio::awaitable<base::Result<Out>> network_stats(Call& c) {
  co_await refresh(c);
  auto hub = c.host().hub();
  auto l = listing::stats_listing(c.tab(), hub ? hub->stats(c.tab()) : hub::NetworkStats{});
  co_return Out::page_text(std::move(l.label), std::move(l.text));
}

asio::awaitable<base::Result<Out>> error_detail(Call& c) {
  auto id = server::require(c.args, "id");
  if (!id) co_return base::fail(id.error());
  // The shape is checked before the refresh, so a malformed id costs no page work. Hex digits of
  // either case pass, but "12ab" is refused for its length.
  bool hex = id->size() == 16;
  for (char ch : *id) hex = hex && g_ascii_isxdigit(ch);
  if (!hex) co_return base::fail("not an error group id: ids are 16 hex digits, as errors lists them");
  co_await refresh(c);
  auto hub = c.host().hub();
  auto detail = hub ? hub->errors().detail(c.tab(), *id) : std::nullopt;
  if (!detail)
    co_return base::fail(fmt::format(
        "no error group {} in tab {} (it may have been cleared or evicted): call errors again", *id, c.tab()));
  // The group has to be looked up first, because its kind decides which tool group governs it:
  // request kinds need network, the rest need console. A valid id is still refused when that group
  // is off.
  bool console_kind = !errors::is_request_kind(detail->group.kind);
  const auto& groups = c.call.settings.groups;
  if (console_kind ? !groups.console : !groups.network)
    co_return base::fail(fmt::format("{} errors need the {} tool group, which the user turned off",
                                     errors::kind_name(detail->group.kind), console_kind ? "console" : "network"));
  base::json::Json samples = base::json::Json::array();
  for (const auto& s : detail->samples) samples.push_back(errors::to_json(s));
  base::json::Json data = {{"group", errors::to_json(detail->group)}, {"samples", std::move(samples)}};
  co_return Out::page_json("an Error Inbox group of tab " + c.tab(), base::json::sorted(data));
}

}  // namespace devtools::dispatch
