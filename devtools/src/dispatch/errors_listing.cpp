/*
 * Lists the error groups captured in one tab, as JSON data or as text. Both forms start from the
 * same selection, which reads the store from a cursor, withholds the kinds whose tool group is off
 * and then applies the caller's filter. The cursor returned with each listing can be passed back
 * to get only what changed after it. In the full text form the page-controlled part is cleaned and
 * wrapped, while the notes on how to go on stay outside the wrapping.
 */
#include "devtools/dispatch/errors_listing.h"

#include <fmt/format.h>

#include <algorithm>

#include "devtools/capture/text.h"
#include "devtools/errors/fingerprint.h"
#include "devtools/tools/args.h"
#include "devtools/untrusted/wrap.h"

namespace devtools::dispatch {
namespace {

using base::json::Json;
using errors::ErrorGroup;
using errors::ErrorKind;

// What one query yields: the groups to show, how many the settings withheld, and the cursor for
// the next query.
struct Selection {
  std::vector<ErrorGroup> shown;
  uint64_t hidden = 0;
  uint64_t next_seq = 0;
};

// Kinds that stem from a request follow the network switch, and all other kinds follow the console
// switch.
bool allowed(ErrorKind kind, const policy::Settings& settings) {
  return errors::is_request_kind(kind) ? settings.groups.network : settings.groups.console;
}

// The withheld count ignores the kinds filter.
Selection select(const errors::ErrorStore& store, const std::string& tab, const policy::Settings& settings,
                 const ErrorsQuery& query) {
  errors::ErrorList list = store.list(tab, query.since);
  Selection out;
  // Taken from the store before any filtering, so the cursor also moves past groups that are
  // withheld or filtered out. A later query from this cursor does not bring them back unless they
  // recur.
  out.next_seq = list.nextSeq;
  for (ErrorGroup& g : list.groups) {
    if (!allowed(g.kind, settings)) {
      ++out.hidden;
      continue;
    }
    // No filter lets every kind through, but a filter that is present and empty lets none through.
    if (query.kinds && std::find(query.kinds->begin(), query.kinds->end(), g.kind) == query.kinds->end()) continue;
    out.shown.push_back(std::move(g));
  }
  return out;
}

// Cuts at the first line break and drops a carriage return before it, so "a\r\nb" gives "a".
// Without a break the whole message is used, up to 300 characters.
std::string first_line(const std::string& message) {
  std::string_view line(message);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return tools::first_chars(line, 300);
}

// The optional parts are left out when the group lacks them, but inside a part an unknown role,
// status or duration is null.
Json group_json(const ErrorGroup& g) {
  Json o{{"id", g.id},
         {"kind", std::string(errors::kind_name(g.kind))},
         {"count", g.count},
         {"message", first_line(g.message)}};
  if (g.action)
    o["action"] = Json{{"kind", std::string(errors::action_name(g.action->kind))},
                       {"label", g.action->label},
                       {"role", g.action->role ? Json(*g.action->role) : Json(nullptr)}};
  if (g.source) {
    const auto& s = *g.source;
    // Prefers the resolved place, in a form such as "app.ts:10:5", and falls back to the script
    // URL with its own line and column.
    o["at"] = s.resolved ? fmt::format("{}:{}:{}", s.resolved->file, s.resolved->line, s.resolved->col)
                         : fmt::format("{}:{}:{}", s.url, s.line, s.col);
  }
  if (g.request)
    o["request"] = Json{{"method", g.request->method},
                        {"url", g.request->url},
                        {"status", g.request->status ? Json(*g.request->status) : Json(nullptr)},
                        {"durationMs", g.request->durationMs ? Json(*g.request->durationMs) : Json(nullptr)}};
  return o;
}

}  // namespace

// The data form tells of withheld groups through the hidden count alone; the text form adds a
// sentence with the reason.
Json errors_data(const errors::ErrorStore& store, const std::string& tab, const policy::Settings& settings,
                 const ErrorsQuery& query) {
  Selection s = select(store, tab, settings, query);
  Json groups = Json::array();
  for (const ErrorGroup& g : s.shown) groups.push_back(group_json(g));
  return Json{{"groups", std::move(groups)}, {"nextSeq", s.next_seq}, {"hidden", s.hidden}};
}

// Returns body and footer apart, because the body holds text from the page and must be wrapped by
// the caller, while the footer is our own wording.
std::pair<std::string, std::string> errors_parts(const errors::ErrorStore& store, const std::string& tab,
                                                 const policy::Settings& settings, const ErrorsQuery& query) {
  Selection s = select(store, tab, settings, query);
  std::string body;
  for (const ErrorGroup& g : s.shown) {
    if (!body.empty()) body.push_back('\n');
    body += errors::compact_line(g);
  }
  // An empty list means different things: from cursor 0 nothing was captured, from a later one
  // nothing is new. Withheld groups are then still mentioned in the footer.
  if (s.shown.empty())
    body = query.since == 0 ? "(no errors captured in this tab)" : "(no new or recurring errors since that cursor)";
  std::string footer = fmt::format(
      "nextSeq={0} (pass sinceSeq={0} to get only groups that are new or recurred after this). Most recently changed "
      "first. error_detail(id) has the stack, request and a redacted response preview.",
      s.next_seq);
  if (s.hidden > 0)
    footer += fmt::format(
        " {} group(s) hidden: their kind needs a tool group (console or network) the user turned off.", s.hidden);
  return {std::move(body), std::move(footer)};
}

std::string errors_text(const errors::ErrorStore& store, const std::string& tab, const policy::Settings& settings,
                        const ErrorsQuery& query) {
  auto [body, footer] = errors_parts(store, tab, settings, query);
  // Cleaning comes before wrapping, so that it and its limit of 250000 act on the page's text and
  // cannot cut the wrapper.
  std::string clean = capture::clean_text(body, 250000, true);
  return fmt::format("{}\n{}", untrusted::wrap(errors_label(tab), clean), footer);
}

std::string errors_label(const std::string& tab) {
  return fmt::format("the Error Inbox of tab {} (messages, URLs and labels are page-controlled)", tab);
}

}  // namespace devtools::dispatch
