/*
 * Checks how the JSON arguments for showing the devtools drawer turn into a view, a request or a
 * close order, and which message answers each bad combination. Every row is parsed, passed to
 * show_args and flattened by shown into one line, so accepted and refused inputs share a single
 * table of strings.
 */
#include "devtools/ui/show_args.h"

#include <gtest/gtest.h>

namespace {

using namespace devtools::ui;

// A refusal becomes its bare message; a success becomes open or close, then the view name, then
// the request. For {"requestId": "42"} this gives "open network seq 42", which shows that a
// request alone also selects the network view.
std::string shown(const base::Result<ShowArgs>& r) {
  if (!r) return r.error();
  std::string out = r->close ? "close" : "open";
  if (r->view) out += " " + std::string(devtools_view_name(*r->view));
  if (r->request) {
    // The request holds either a number or a string, and get_if needs a pointer to the variant
    // inside the optional. Printing seq or id keeps the number 42 apart from an id spelled "42".
    if (auto* seq = std::get_if<uint64_t>(&*r->request))
      out += " seq " + std::to_string(*seq);
    else
      out += " id " + std::get<std::string>(*r->request);
  }
  return out;
}

TEST(ShowArgs, ReadsViewRequestAndClose) {
  // Consists of plain letters, so its length of 201 is the only ground for refusing it.
  std::string long_id(201, 'x');
  struct Case {
    // A string holding a positive number that fits 64 bits becomes a seq: 18446744073709551615
    // does, and one more overflows and stays an id. The strings "0" and "-5" are also ids, while
    // the numbers 0 and -3 are refused.
    std::string args;
    // An unknown view is echoed back with care: the zero-width space vanishes from the quote, and
    // 26 letters are cut to 20 plus an ellipsis.
    std::string want;
  };
  // Null counts as absent, so close:true beside two nulls is accepted, while a real view or
  // requestId beside it is a conflict.
  for (const Case& c : {
           Case{R"({"view": "console"})", "open console"},
           Case{R"({"view": "performance", "close": false})", "open performance"},
           Case{R"({"requestId": "42"})", "open network seq 42"},
           Case{R"({"requestId": "+42"})", "open network seq 42"},
           Case{R"({"requestId": 7, "view": "network"})", "open network seq 7"},
           Case{R"({"requestId": "  api-7 "})", "open network id api-7"},
           Case{R"({"requestId": "0"})", "open network id 0"},
           Case{R"({"requestId": "-5"})", "open network id -5"},
           Case{R"({"requestId": "18446744073709551616"})", "open network id 18446744073709551616"},
           Case{R"({"requestId": "18446744073709551615"})", "open network seq 18446744073709551615"},
           Case{R"({"close": true})", "close"},
           Case{R"({"close": true, "view": null, "requestId": null})", "close"},
           Case{R"({})", "missing view (issues, network, console or performance), or close: true"},
           Case{R"({"close": false})", "missing view (issues, network, console or performance), or close: true"},
           Case{R"({"tabId": "t1"})", "missing view (issues, network, console or performance), or close: true"},
           Case{R"([])", "missing view (issues, network, console or performance), or close: true"},
           Case{R"({"close": "yes"})", "close must be a boolean"},
           Case{R"({"close": true, "view": "console"})", "close: true closes the drawer; leave out view and requestId"},
           Case{R"({"close": true, "requestId": 3})", "close: true closes the drawer; leave out view and requestId"},
           Case{R"({"requestId": 0})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": -3})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": 2.5})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": "   "})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": ")" + long_id + R"("})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": true})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": [1]})", "requestId must be a request id or a positive seq"},
           Case{R"({"requestId": "r1", "view": "console"})", "requestId only goes with view: network"},
           Case{R"({"view": "Network"})", "view must be issues, network, console or performance, not \"Network\""},
           Case{R"({"view": "a\u200bb"})", "view must be issues, network, console or performance, not \"ab\""},
           Case{R"({"view": "abcdefghijklmnopqrstuvwxyz"})",
                "view must be issues, network, console or performance, not \"abcdefghijklmnopqrst…\""},
           Case{R"({"view": 1})", "view must be issues, network, console or performance"},
       }) {
    EXPECT_EQ(shown(show_args(base::json::SortedJson::parse(c.args))), c.want) << c.args;
  }
}

}  // namespace
