/*
 * Turns JSON arguments into a ShowArgs or an error text. The fields are first read and
 * type-checked one by one, with null counting as absent, and then checked together: closing
 * excludes the others, and a request belongs to the network view.
 */
#include "devtools/ui/show_args.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/unicode.h"
#include "devtools/capture/text.h"
#include "devtools/tools/args.h"

namespace devtools::ui {
namespace {

using Json = base::json::SortedJson;

constexpr const char* kMissing = "missing view (issues, network, console or performance), or close: true";

// The result points into args, so it is valid only as long as args is.
const Json* present(const Json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// "+42" and "42" are seq 42; 0, overflow and anything else are not numbers.
std::optional<uint64_t> positive_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently.
    // 18446744073709551615 passes; with a last digit of 6 the limit drops by one and the text is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n > 0 ? std::optional(n) : std::nullopt;
}

base::Result<std::optional<RequestRef>> request_of(const Json& args) {
  const Json* v = present(args, "requestId");
  if (!v) return std::nullopt;
  const char* bad = "requestId must be a request id or a positive seq";
  if (v->is_number_unsigned() && v->get<uint64_t>() > 0) return RequestRef(v->get<uint64_t>());
  // A positive number may be held as signed, depending on how the JSON value was built. Zero,
  // negative and fractional numbers reach the error below.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() > 0)
    return RequestRef(v->get<uint64_t>());
  if (!v->is_string()) return base::fail(bad);
  std::string_view s = base::unicode::trim(v->get_ref<const std::string&>());
  size_t n = tools::char_count(s);
  if (n < 1 || n > 200) return base::fail(bad);
  // A positive decimal is preferred over an id: " +42 " becomes seq 42, while "0" and "12ab"
  // remain string ids.
  if (auto seq = positive_decimal(s)) return RequestRef(*seq);
  return RequestRef(std::string(s));
}

base::Result<std::optional<DevtoolsView>> view_of(const Json& args) {
  const Json* v = present(args, "view");
  if (!v) return std::nullopt;
  if (!v->is_string()) return base::fail("view must be issues, network, console or performance");
  const auto& s = v->get_ref<const std::string&>();
  for (DevtoolsView view :
       {DevtoolsView::Issues, DevtoolsView::Network, DevtoolsView::Console, DevtoolsView::Performance})
    if (s == devtools_view_name(view)) return view;
  return base::fail(fmt::format("view must be issues, network, console or performance, not {}",
                                base::debug_quoted(capture::clean_text(s, 20, false))));
}

}  // namespace

base::Result<ShowArgs> show_args(const Json& args) {
  if (!args.is_object() || args.empty()) return base::fail(kMissing);
  ShowArgs out;
  if (const Json* close = present(args, "close")) {
    if (!close->is_boolean()) return base::fail("close must be a boolean");
    out.close = close->get<bool>();
  }
  out.request = TRY(request_of(args));
  out.view = TRY(view_of(args));
  if (out.close) {
    if (out.view || out.request) return base::fail("close: true closes the drawer; leave out view and requestId");
    return out;
  }
  // {"close": false} alone ends here, since it asks for nothing.
  if (!out.view && !out.request) return base::fail(kMissing);
  // Has to come before the next check, which would refuse a request whose view is still unset.
  if (out.request && !out.view) out.view = DevtoolsView::Network;
  if (out.request && out.view != DevtoolsView::Network) return base::fail("requestId only goes with view: network");
  return out;
}

}  // namespace devtools::ui
