/*
 * Turns a finished test run into one HTML page, built by appending to a single string. render
 * writes the head, the totals and the recording, then what happened outside the steps, the
 * performance table and the step cards, handing the same `out` to a helper for each part. Free
 * text from the run goes through esc_to on its way in, while file names become links only after
 * passing a strict name check. Styles and the optional player script are inlined, and the page's
 * own Content-Security-Policy has to permit them. Helpers leave their tags balanced, so their
 * order decides the layout and nothing else.
 */
#include "devtools/report_html/render.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "devtools/perf/record.h"
#include "devtools/perf/text.h"

namespace devtools::report_html {
namespace {

using testrun::Status;

// Page styles, inserted by render as a format argument, so the braces here stay single. The
// classes passed, failed and running are chosen by status_class, and ok, ko, warn and muted by the
// helpers below; renaming one means changing both places. `.thumb` has to stay position:relative,
// because the marks drawn by markers are placed in percent of that box.
constexpr std::string_view kStyle =
    ":root{--bg:#0f1115;--card:#171a21;--line:#2a2f3a;--text:#e7e9ee;--muted:#9aa3b2;--ok:#2fb67c;--bad:#e5484d;"
    "--run:#d4a72c;--code:#11141a;color-scheme:dark light}"
    "@media (prefers-color-scheme:light){:root{--bg:#f6f7f9;--card:#fff;--line:#e2e5ea;--text:#16181d;"
    "--muted:#5d6675;--code:#f1f3f6}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);font:14px/1.5 system-ui,-apple-system,\"Segoe UI\","
    "Roboto,\"Helvetica Neue\",Arial,sans-serif}"
    "main{max-width:1100px;margin:0 auto;padding:24px}"
    "h1{font-size:22px;margin:0 0 8px}h2{font-size:16px;margin:0}"
    "h3{font-size:13px;text-transform:uppercase;letter-spacing:.04em;color:var(--muted);margin:16px 0 6px}"
    "code,pre{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,\"Liberation Mono\",monospace;font-size:12px}"
    "pre{background:var(--code);border:1px solid var(--line);border-radius:6px;padding:10px;white-space:pre-wrap;"
    "word-break:break-word;overflow-wrap:anywhere;margin:6px 0}"
    "table{width:100%;border-collapse:collapse;font-size:12px;margin:6px 0}"
    "th,td{text-align:left;padding:4px 6px;border-bottom:1px solid var(--line);vertical-align:top}"
    "details>summary{color:var(--muted);cursor:pointer;margin:6px 0}"
    "footer{font-size:12px;color:var(--muted);margin-top:24px}"
    "a{color:inherit}"
    ".meta{color:var(--muted);font-size:13px;margin:2px 0}"
    ".badge{display:inline-block;border-radius:999px;padding:1px 10px;color:#fff;font-weight:700;font-size:12px;"
    "vertical-align:middle;background:var(--muted)}"
    ".badge.passed{background:var(--ok)}.badge.failed{background:var(--bad)}.badge.running{background:var(--run)}"
    ".summary{display:flex;flex-wrap:wrap;gap:10px;margin:16px 0}"
    ".stat{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:8px 12px;min-width:120px;"
    "color:var(--muted)}"
    ".stat b{display:block;font-size:20px;color:var(--text)}.stat b.ok{color:var(--ok)}.stat b.ko{color:var(--bad)}"
    ".card{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:14px 16px;margin:16px 0}"
    ".card.failed{border-left:4px solid var(--bad)}.card.passed{border-left:4px solid var(--ok)}"
    ".card.running{border-left:4px solid var(--run)}"
    ".head{display:flex;justify-content:space-between;align-items:center;gap:12px;flex-wrap:wrap}"
    ".err{background:rgba(229,72,77,.12);border:1px solid rgba(229,72,77,.4);border-radius:6px;padding:8px 10px;"
    "margin:8px 0;white-space:pre-wrap;overflow-wrap:anywhere}"
    ".shots{display:flex;flex-wrap:wrap;gap:10px}"
    ".shots a{display:block;width:260px;text-decoration:none}"
    ".shots img{display:block;width:260px;height:160px;object-fit:cover;object-position:top;border-radius:6px;"
    "border:1px solid var(--line)}"
    ".shots span{display:block;font-size:12px;color:var(--muted);overflow-wrap:anywhere}"
    ".ok{color:var(--ok)}.ko{color:var(--bad)}.warn{color:var(--run)}.muted{color:var(--muted)}"
    ".tl{display:flex;flex-direction:column;gap:8px}"
    ".act{display:flex;gap:12px;align-items:flex-start;overflow-wrap:anywhere}"
    ".thumb{position:relative;display:block;flex:0 0 260px;width:260px}"
    ".thumb img{display:block;width:100%;border-radius:6px;border:1px solid var(--line)}"
    ".mk{position:absolute;width:16px;height:16px;margin:-8px 0 0 -8px;border-radius:50%;background:#ff3b6b;"
    "box-shadow:0 0 0 2px #fff,0 0 0 6px rgba(255,59,107,.35);pointer-events:none}"
    ".bx{position:absolute;outline:2px solid #ff3b6b;pointer-events:none}"
    ".player{margin-top:8px}.player .row{display:flex;gap:8px;align-items:center;margin-top:6px}"
    "button{background:var(--card);color:var(--text);border:1px solid var(--line);border-radius:6px;"
    "padding:4px 10px;cursor:pointer;font:inherit}"
    "ul{margin:4px 0;padding-left:20px}";

// Script body of the frame player. It expects `F`, a non-empty array of [file, milliseconds]
// pairs, to be declared just before it, and the elements pf, pr, pt and pp to exist already. `h`
// holds the pending timer and is null while paused, which is how the button tells play from pause.
// The wait between frames follows their recorded gap, held between 30 and 2000 ms: a gap of 5000
// ms plays as 2000, one of 5 ms as 30.
constexpr std::string_view kPlayer =
    "var I=document.getElementById('pf'),R=document.getElementById('pr'),T=document.getElementById('pt'),"
    "B=document.getElementById('pp'),n=0,h=null;R.max=F.length-1;"
    "function show(k){n=Math.max(0,Math.min(F.length-1,k|0));I.src=F[n][0];R.value=n;"
    "T.textContent=(F[n][1]/1000).toFixed(1)+' s \\u00b7 '+(n+1)+'/'+F.length;}"
    "function stop(){if(h!==null)clearTimeout(h);h=null;B.textContent='\\u25b6';}"
    "function tick(){if(n>=F.length-1){stop();return;}"
    "var d=Math.min(2000,Math.max(30,F[n+1][1]-F[n][1]));"
    "h=setTimeout(function(){show(n+1);tick();},d);}"
    "B.addEventListener('click',function(){if(h!==null){stop();return;}B.textContent='\\u275a\\u275a';tick();});"
    "R.addEventListener('input',function(){show(+R.value);});show(0);";

// Appends formatted output straight to `out`, with the format string checked at compile time.
// Arguments are not escaped, so pass numbers, constants, checked file names or text already run
// through esc. Literal braces in the format must be doubled; braces inside an argument are left as
// they are.
template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

std::string_view status_class(Status s) {
  return testrun::status_text(s);
}

// A status other than running or passed reads as "Failed", including one added to the enum later.
std::string_view status_label(Status s) {
  switch (s) {
    case Status::running:
      return "Running";
    case Status::passed:
      return "Passed";
    default:
      return "Failed";
  }
}

// Switches to seconds from 1000 ms on, with one decimal: 999 gives "999 ms", 1000 gives "1.0 s"
// and 1540 gives "1.5 s".
std::string duration(uint64_t ms) {
  return ms > 999 ? fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0) : fmt::format("{} ms", ms);
}

// Indented JSON for a <pre> block; the caller still has to escape it. With the replace handler,
// invalid UTF-8 in captured data becomes the replacement character, where the default handler
// would throw and lose the whole report.
std::string pretty(const base::json::Json& value) {
  return value.dump(2, ' ', false, base::json::Json::error_handler_t::replace);
}

// A failing request's member: its text when a string, compact JSON otherwise, nothing when missing.
std::string member(const base::json::Json& request, const char* key) {
  // find by key is meant for objects, so other JSON kinds leave here with an empty cell.
  if (!request.is_object()) return {};
  auto it = request.find(key);
  if (it == request.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Numbers take this path too: a status of 404 becomes "404".
  return it->dump(-1, ' ', false, base::json::Json::error_handler_t::replace);
}

// Fills the last cell of a failing request's row: the error text first, then a collapsed block for
// each body or header set that is present. A request that is not an object leaves the cell empty.
void request_detail(std::string& out, const base::json::Json& request) {
  if (!request.is_object()) return;
  auto error = request.find("error");
  if (error != request.end() && error->is_string()) {
    out += "<div class=\"ko\">";
    esc_to(out, error->get_ref<const std::string&>());
    out += "</div>";
  }
  // Order of the blocks on the page, response before request. The labels are written unescaped, so
  // keep them plain text.
  static constexpr std::pair<const char*, const char*> kParts[] = {{"responseBody", "Response body"},
                                                                   {"requestBody", "Request body"},
                                                                   {"responseHeaders", "Response headers"},
                                                                   {"requestHeaders", "Request headers"}};
  for (const auto& [key, label] : kParts) {
    auto it = request.find(key);
    // A member stored as JSON null counts as missing, so no block reading "null" appears.
    if (it == request.end() || it->is_null()) continue;
    put(out, "<details><summary>{}</summary><pre>", label);
    // A string is shown as its own text, so its line breaks stay real ones; dumping it as JSON
    // would add quotes and turn them into \n. Headers held as an object are pretty-printed.
    esc_to(out, it->is_string() ? it->get<std::string>() : pretty(*it));
    out += "</pre></details>";
  }
}

// Writes the counts, then a table of failing requests and a collapsed list of request lines, the
// latter two only when they have entries. The counts are taken from `total` and `failed` as given,
// not from the sizes of the lists, which may differ.
void network(std::string& out, const testrun::NetEvidence& net) {
  put(out, "<h3>Network</h3><div>{} requests during the step · <span class=\"{}\">{} failed</span></div>", net.total,
      net.failed > 0 ? "ko" : "ok", net.failed);
  if (!net.failing.empty()) {
    out += "<table><tr><th>Method</th><th>URL</th><th>Status</th><th>Duration</th><th>Detail</th></tr>";
    for (const auto& r : net.failing) {
      out += "<tr><td>";
      esc_to(out, member(r, "method"));
      out += "</td><td><code>";
      esc_to(out, member(r, "url"));
      out += "</code></td><td class=\"ko\">";
      esc_to(out, member(r, "status"));
      out += "</td><td>";
      esc_to(out, member(r, "durationMs"));
      out += " ms</td><td>";
      request_detail(out, r);
      out += "</td></tr>";
    }
    out += "</table>";
  }
  if (!net.lines.empty()) {
    put(out, "<details><summary>All requests ({}{})</summary><pre>", net.lines.size(),
        net.truncated ? ", truncated" : "");
    for (size_t i = 0; i < net.lines.size(); ++i) {
      // The break goes before each line but the first, so the block does not end in an empty line.
      if (i) out += '\n';
      esc_to(out, net.lines[i]);
    }
    out += "</pre></details>";
  }
}

void notes(std::string& out, const std::vector<std::string>& list) {
  out += "<ul>";
  for (const auto& n : list) {
    out += "<li class=\"muted\">";
    esc_to(out, n);
    out += "</li>";
  }
  out += "</ul>";
}

// Emits the player's markup followed by a script made of the frame list and kPlayer. The element
// ids are fixed, so a page can hold one player; render meets this by calling recording at most
// once.
void frame_player(std::string& out, const testrun::Video& v, int64_t started_at) {
  std::string list;
  for (const auto& f : v.frames) {
    std::string_view file = f.file;
    // The name is about to be placed inside a JavaScript string, where HTML escaping does not
    // help, so it is restricted instead. It must begin with the 7 characters "frames/" and have
    // something after them.
    if (file.substr(0, 7) != "frames/" || file.size() == 7) continue;
    // The argument is a set of characters, not a suffix: the rest may hold digits, dots and the
    // letters p, n and g. "frames/12.png" passes, while a quote, a backslash or a second slash
    // drops the frame and leaves the others playable.
    if (file.substr(7).find_first_not_of("0123456789.png") != std::string_view::npos) continue;
    if (!list.empty()) list += ',';
    // Times are stored relative to the start of the run: a frame at 6500 in a run started at 5000
    // becomes 1500, which the player shows as "1.5 s".
    fmt::format_to(std::back_inserter(list), "[\"{}\",{}]", file, f.ts - started_at);
  }
  out +=
      "<details><summary>Frame-by-frame player</summary><div class=\"player\"><img id=\"pf\" alt=\"\" "
      "style=\"width:100%\"><div class=\"row\"><button id=\"pp\" type=\"button\">\u25b6</button><input id=\"pr\" "
      "type=\"range\" min=\"0\" value=\"0\" style=\"flex:1\"><span id=\"pt\" "
      "class=\"muted\"></span></div></div></details>";
  // The script runs as soon as it is parsed and looks its elements up by id, so it must follow the
  // markup above. If the name check dropped every frame, `F` is empty and the function returns
  // before kPlayer would read F[0].
  put(out, "<script>(function(){{var F=[{}];if(!F.length)return;{}}})();</script>", list, kPlayer);
}

// The recording card prefers the video over the animated image and shows neither when the names do
// not match; the frame count, the player and the notes do not depend on that choice.
void recording(std::string& out, const testrun::Video& v, int64_t started_at) {
  put(out,
      "<section class=\"card\"><div class=\"head\"><h2>Recording</h2><span class=\"muted\">{} frames · {} fps · "
      "{}{}</span></div>",
      v.frames.size(), v.fps, duration(v.duration_ms), v.truncated ? " · truncated" : "");
  // The names are compared with fixed ones, here and in the next branch, so the src and href
  // values need no escaping.
  if (v.mp4 && *v.mp4 == "recording.mp4")
    put(out, "<video controls preload=\"metadata\" src=\"{}\" style=\"width:100%;border-radius:8px\"></video>", *v.mp4);
  else if (v.file && *v.file == "recording.png")
    put(out,
        "<a href=\"{0}\" target=\"_blank\"><img src=\"{0}\" alt=\"Animated recording\" "
        "style=\"width:100%;border-radius:8px;border:1px solid var(--line)\"></a>",
        *v.file);
  // This limit of two frames must agree with `player` in render, which decides whether the page's
  // policy permits inline scripts. Were this one lower, the browser would block the script and
  // leave dead controls.
  if (v.frames.size() >= 2) frame_player(out, v, started_at);
  if (!v.notes.empty()) notes(out, v.notes);
  out += "</section>";
}

// Maps a rating to a colour class; a vital without a rating stays muted, so it does not look like
// a poor one.
std::string_view rating_class(const perf::Vital& v) {
  if (!v.rating) return "muted";
  switch (*v.rating) {
    case perf::Rating::Good:
      return "ok";
    case perf::Rating::NeedsImprovement:
      return "warn";
    default:
      return "ko";
  }
}

// Formats a load time the way a TTFB is formatted, as both are durations in milliseconds, with a
// dash when there is none.
std::string timing(const std::optional<double>& ms) {
  return ms ? perf::fmt_value(perf::VitalName::Ttfb, *ms) : std::string("\u2014");
}

// Prints the records twice: one table row each for comparison, then a collapsed block each with
// the full text. Both loops use the parsed list, so rows and blocks match in number and order.
void performance(std::string& out, const std::vector<base::json::Json>& values) {
  using perf::VitalName;
  std::vector<perf::PerfRecord> records;
  // A value that read_record cannot turn into a record is skipped, so one bad entry does not cost
  // the others their rows.
  for (const auto& v : values)
    if (auto r = perf::read_record(v)) records.push_back(std::move(*r));
  out +=
      "<section class=\"card\"><div class=\"head\"><h2>Performance</h2></div><table><tr><th>navId</th><th>Page</th>"
      "<th>TTFB</th><th>FCP</th><th>LCP</th><th>CLS</th><th>INP</th><th>DOMContentLoaded</th><th>Load</th>"
      "<th>Resources</th></tr>";
  for (const auto& r : records) {
    put(out, "<tr><td>{}</td><td><code>", r.nav_id);
    esc_to(out, r.url);
    out += "</code></td>";
    // The order must follow the TTFB, FCP, LCP, CLS and INP headings above, since cells are
    // matched to headings by position alone.
    const std::pair<VitalName, const perf::Vital*> vitals[] = {{VitalName::Ttfb, &r.vitals.ttfb},
                                                               {VitalName::Fcp, &r.vitals.fcp},
                                                               {VitalName::Lcp, &r.vitals.lcp},
                                                               {VitalName::Cls, &r.vitals.cls},
                                                               {VitalName::Inp, &r.vitals.inp}};
    for (const auto& [name, vital] : vitals) {
      put(out, "<td class=\"{}\">", rating_class(*vital));
      esc_to(out, testrun::vital_cell(name, *vital));
      out += "</td>";
    }
    // The page's own transfer is held apart from its resources, so it is added when known: 30000
    // bytes of resources and a 5000-byte navigation give 35000. The count printed next to it
    // covers resources only.
    double bytes = r.resources.transfer_bytes + (r.navigation ? r.navigation->transfer_bytes : 0.0);
    put(out, "<td>{}</td><td>{}</td><td>{} · {}</td></tr>",
        timing(r.navigation ? r.navigation->dom_content_loaded_ms : std::nullopt),
        timing(r.navigation ? r.navigation->load_ms : std::nullopt), r.resources.count, perf::fmt_bytes(bytes));
  }
  out += "</table>";
  for (const auto& r : records) {
    put(out, "<details><summary>navId {} · ", r.nav_id);
    esc_to(out, r.url);
    out += "</summary><pre>";
    esc_to(out, perf::record_lines(r));
    out += "</pre></details>";
  }
  out +=
      "<p class=\"meta\">Web-vitals thresholds (good / needs improvement / poor): TTFB 0.8/1.8 s · FCP 1.8/3 s · "
      "LCP 2.5/4 s · CLS 0.1/0.25 · INP 200/500 ms. n/a: not measured by WebKit; \u2014: not observed yet.</p>"
      "</section>";
}

// Draws the action's point, and its box when known, over the thumbnail. Positions are percentages
// of the viewport, so they hold at whatever size the image is shown: x 320 in a viewport 1280 wide
// gives left 25.00%. It must be called inside the .thumb element, which the percentages refer to.
void markers(std::string& out, const testrun::Action& a) {
  // The negated comparisons also reject NaN, which `<= 0` would let through, and a zero size that
  // the divisions below could not take. After a navigation no mark is drawn.
  if (!a.point || a.navigated || !(a.point->vw > 0) || !(a.point->vh > 0)) return;
  const auto& p = *a.point;
  // The box needs its four values; with one missing, the point alone is drawn.
  if (p.bx && p.by && p.bw && p.bh)
    put(out, "<span class=\"bx\" style=\"left:{:.2f}%;top:{:.2f}%;width:{:.2f}%;height:{:.2f}%\"></span>",
        *p.bx / p.vw * 100, *p.by / p.vh * 100, *p.bw / p.vw * 100, *p.bh / p.vh * 100);
  put(out, "<span class=\"mk\" style=\"left:{:.2f}%;top:{:.2f}%\"></span>", p.x / p.vw * 100, p.y / p.vh * 100);
}

// One line of a step's timeline: a thumbnail or DOM snapshot link if its name passes the check,
// then the outcome, what was done, the target, the time and the error.
void action(std::string& out, const testrun::Action& a) {
  out += "<div class=\"act\">";
  if (a.shot) {
    // The two checks accept different endings, .dom.txt and .png, so at most one matches. A name
    // that fits neither leaves out the link and keeps the rest of the line.
    if (auto dom = dom_href(*a.shot)) {
      put(out, "<a class=\"thumb\" href=\"{}\" target=\"_blank\">DOM snapshot</a>", *dom);
    } else if (auto link = file_href(*a.shot)) {
      put(out, "<a class=\"thumb\" href=\"{0}\" target=\"_blank\"><img src=\"{0}\" alt=\"\" loading=\"lazy\">", *link);
      markers(out, a);
      out += "</a>";
    }
  }
  put(out, "<div><span class=\"{}\">{}</span> ", a.ok ? "ok" : "ko", a.ok ? "\u2713" : "\u2717");
  // The caption replaces the tool name when there is one, so a line shows one or the other.
  if (a.caption) {
    out += "<b>";
    esc_to(out, *a.caption);
    out += "</b>";
  } else {
    out += "<code>";
    esc_to(out, a.tool);
    out += "</code>";
  }
  if (a.target) {
    out += " <code>";
    esc_to(out, *a.target);
    out += "</code>";
  }
  put(out, " <span class=\"muted\">{}", duration(a.ms));
  if (a.point) put(out, " · ({:.0f}, {:.0f})", a.point->x, a.point->y);
  out += "</span>";
  if (a.navigated) out += " <span class=\"muted\">· navigated</span>";
  if (a.error) {
    out += "<div class=\"ko\">";
    esc_to(out, *a.error);
    out += "</div>";
  }
  out += "</div></div>";
}

void error_box(std::string& out, const std::string& error) {
  out += "<div class=\"err\"><b>Error:</b> ";
  esc_to(out, error);
  out += "</div>";
}

// One card per step, its parts running from the failure down to the supporting evidence. The id
// "step-N" built from the step's index lets a link jump to the card.
void step_card(std::string& out, const testrun::Step& s) {
  put(out, "<section class=\"card {0}\" id=\"step-{1}\"><div class=\"head\"><h2>Step {1} · ", status_class(s.status),
      s.index);
  esc_to(out, s.name);
  put(out, "</h2><span><span class=\"muted\">{}</span> <span class=\"badge {}\">{}</span></span></div>",
      duration(s.duration_ms), status_class(s.status), status_label(s.status));
  if (s.error) error_box(out, *s.error);
  if (s.failed_assertion) failed_assertion(out, *s.failed_assertion);
  assertions(out, s.assertions);
  if (!s.actions.empty()) {
    out += "<h3>Actions</h3><div class=\"tl\">";
    for (const auto& a : s.actions) action(out, a);
    out += "</div>";
  }
  evidence(out, s.evidence);
  out += "</section>";
}

// Writes a prefix and an escaped value, or nothing at all when the value is absent, so no label is
// left standing alone. `before` goes out as raw HTML, which lets callers pass "<br>"; never hand
// it text from the run.
void code_part(std::string& out, std::string_view before, const std::optional<std::string>& text) {
  if (!text) return;
  out += before;
  out += "<code>";
  esc_to(out, *text);
  out += "</code>";
}

}  // namespace

// Escapes the five characters that matter in HTML text and in attributes quoted either way. It is
// not enough for text placed inside a script, which is why frame_player checks names instead.
// Other bytes, UTF-8 sequences included, pass unchanged. Call it once per text: a second pass
// would turn "&lt;" into "&amp;lt;".
void esc_to(std::string& out, std::string_view text) {
  // Lookup table built at compile time, so ordinary bytes cost one test. A character added here
  // also needs a case in the switch, or it falls to the default and is copied as is.
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
    return t;
  }();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast is needed because char may be signed: a byte such as 0xC3 would otherwise give a
    // negative index.
    if (!kSpecial[static_cast<unsigned char>(text[i])]) continue;
    std::string_view rep;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        continue;
    }
    // Ordinary text is copied in runs. For "a<b" this appends "a", then "&lt;", and `start` moves
    // to 2; the append after the loop adds the remaining "b".
    out.append(text.data() + start, i - start);
    out += rep;
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

// For escaped text that is used more than once or passed to put. The reserved size is a minimum,
// as escaping can only lengthen the text.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  esc_to(out, text);
  return out;
}

// Accepts a screenshot name as a link, or returns nothing. Lower-case letters, digits, hyphens and
// dots leave no room for a slash, a colon or a quote, so the result stays beside the report and
// can enter an attribute unescaped. "step-1.png" passes; "Step-1.png", "a/b.png" and "a..png" do
// not.
std::optional<std::string> file_href(std::string_view name) {
  if (name.empty() || name.size() > 120) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  if (name.size() < 4 || name.substr(name.size() - 4) != ".png") return std::nullopt;
  return std::string(name);
}

// Applies the rules of file_href to a DOM snapshot by swapping its ending: "step-2.dom.txt" is
// tested as "step-2.png" and returned in its original form. The limit of 120 characters applies to
// the swapped name, which is 4 shorter.
std::optional<std::string> dom_href(std::string_view name) {
  constexpr std::string_view kDom = ".dom.txt";
  if (name.size() < kDom.size() || name.substr(name.size() - kDom.size()) != kDom) return std::nullopt;
  std::string png(name.substr(0, name.size() - kDom.size()));
  png += ".png";
  if (!file_href(png)) return std::nullopt;
  return std::string(name);
}

// Lists passed and failed checks alike. A failing entry is shown here without its message;
// failed_assertion prints the message of the one it is given.
void assertions(std::string& out, const std::vector<testrun::Assertion>& list) {
  if (list.empty()) return;
  out += "<h3>Assertions</h3><ul>";
  for (const auto& a : list) {
    put(out, "<li><span class=\"{}\">{}</span> <code>expect.", a.pass ? "ok" : "ko", a.pass ? "\u2713" : "\u2717");
    esc_to(out, a.kind);
    out += "</code> ";
    esc_to(out, a.description);
    if (a.pass && a.message) {
      out += " <span class=\"muted\">\u2014 ";
      esc_to(out, *a.message);
      out += "</span>";
    }
    out += "</li>";
  }
  out += "</ul>";
}

// Expected, actual and message are optional, and their line breaks come with them, so a missing
// one leaves no blank line.
void failed_assertion(std::string& out, const testrun::Assertion& a) {
  out += "<div class=\"err\"><b>Failed assertion</b> (<code>expect.";
  esc_to(out, a.kind);
  out += "</code>): ";
  esc_to(out, a.description);
  code_part(out, "<br>Expected: ", a.expected);
  code_part(out, "<br>Actual: ", a.actual);
  if (a.message) {
    out += "<br>";
    esc_to(out, *a.message);
  }
  out += "</div>";
}

// Shared by the step cards and the card for what ran outside the steps. Each section, heading
// included, is written only when it has content, so empty evidence adds nothing.
void evidence(std::string& out, const testrun::Evidence& e) {
  if (e.url || e.title) {
    out += "<h3>Page</h3><div>";
    if (e.title) {
      out += "<b>";
      esc_to(out, *e.title);
      out += "</b><br>";
    }
    code_part(out, "", e.url);
    out += "</div>";
  }
  if (!e.screenshots.empty()) {
    out += "<h3>Screenshots</h3><div class=\"shots\">";
    for (const auto& s : e.screenshots) {
      // Escaped up front because put does not escape, and the label is used both as alt text and
      // as caption.
      std::string label = esc(s.automatic ? s.name + " (automatic)" : s.name);
      // A file name that passes neither check still gets its label, without a link, so the reader
      // can see that a capture was listed.
      if (auto dom = dom_href(s.file))
        put(out, "<a href=\"{}\" target=\"_blank\"><span>{} (DOM snapshot)</span></a>", *dom, label);
      else if (auto link = file_href(s.file))
        put(out, "<a href=\"{0}\" target=\"_blank\"><img src=\"{0}\" alt=\"{1}\" loading=\"lazy\"><span>{1}</span></a>",
            *link, label);
      else
        put(out, "<span>{}</span>", label);
    }
    out += "</div>";
  }
  if (e.network) network(out, *e.network);
  if (!e.console.empty()) {
    out += "<h3>Console (errors and warnings)</h3><ul>";
    for (const auto& c : e.console) {
      // The level is compared exactly: "error" is red and any other level is muted.
      put(out, "<li><span class=\"{}\">", c.level == "error" ? "ko" : "muted");
      esc_to(out, c.level);
      if (c.kind) {
        out += '/';
        esc_to(out, *c.kind);
      }
      out += "</span> ";
      esc_to(out, c.text);
      if (c.source) {
        out += " <span class=\"muted\">@";
        esc_to(out, *c.source);
        out += "</span>";
      }
      out += "</li>";
    }
    out += "</ul>";
  }
  if (!e.errors.empty()) {
    out += "<h3>Error Inbox</h3><ul>";
    for (const auto& g : e.errors) {
      out += "<li><code>";
      esc_to(out, g.id);
      out += "</code> <b>";
      esc_to(out, g.kind);
      put(out, "</b> \u00d7{} ", g.count);
      esc_to(out, g.message);
      if (g.action) {
        out += " <span class=\"muted\">| after ";
        esc_to(out, *g.action);
        out += "</span>";
      }
      if (g.at) {
        out += " <span class=\"muted\">| at ";
        esc_to(out, *g.at);
        out += "</span>";
      }
      out += "</li>";
    }
    out += "</ul>";
  }
  if (!e.error_details.empty()) {
    put(out, "<details><summary>Error details ({}) \u2014 stack, request and redacted response</summary><pre>",
        e.error_details.size());
    esc_to(out, pretty(base::json::Json(e.error_details)));
    out += "</pre></details>";
  }
  if (e.debug) {
    out += "<details><summary>For debugging with an agent (MCP)</summary><pre>";
    esc_to(out, pretty(*e.debug));
    out += "</pre></details>";
  }
  if (!e.notes.empty()) {
    out += "<h3>Notes</h3>";
    notes(out, e.notes);
  }
}

// Builds the whole page in memory and returns it; saving it is up to the caller. Totals are
// printed as the report gives them, not counted again from the steps.
std::string render(const testrun::Report& r) {
  std::string out;
  out.reserve(16 * 1024);
  // Decided before the head is written, because the policy there must already allow the script
  // that recording adds further down. Keep the condition equal to the one in recording.
  bool player = r.video && r.video->frames.size() >= 2;
  // The policy starts from 'none' and opens just what the page uses: images and media stored with
  // it, inline styles, and inline scripts only when there is a player. A new kind of content needs
  // its source added here or the browser will refuse it.
  put(out,
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><meta http-equiv=\"Content-Security-Policy\" "
      "content=\"default-src 'none'; img-src 'self' file: data:; media-src 'self' file:; style-src "
      "'unsafe-inline'{}\"><title>",
      player ? "; script-src 'unsafe-inline'" : "");
  esc_to(out, r.name);
  put(out, " \u2014 {} · Orvane</title><style>{}</style></head><body><main><h1>", status_label(r.status), kStyle);
  esc_to(out, r.name);
  put(out, " <span class=\"badge {}\">{}</span></h1><div class=\"meta\">Run <code>", status_class(r.status),
      status_label(r.status));
  esc_to(out, r.id);
  out += "</code> · started ";
  esc_to(out, testrun::utc_string(r.started_at));
  put(out, " · duration {}", duration(r.duration_ms));
  code_part(out, " · tab ", r.tab_id);
  out += "</div>";
  if (r.test_id || r.ticket || r.env) {
    out += "<div class=\"meta\">";
    code_part(out, "Saved test ", r.test_id);
    code_part(out, " · ticket ", r.ticket);
    code_part(out, " · env ", r.env);
    out += "</div>";
  }
  const auto& t = r.totals;
  put(out,
      "<div class=\"summary\"><div class=\"stat\"><b class=\"\">{}</b>Steps</div><div class=\"stat\"><b "
      "class=\"ok\">{}</b>Passed</div><div class=\"stat\"><b class=\"{}\">{}</b>Failed</div><div class=\"stat\"><b "
      "class=\"\">{}</b>Assertions</div><div class=\"stat\"><b class=\"{}\">{}</b>Failed assertions</div><div "
      "class=\"stat\"><b class=\"\">{}</b>Screenshots</div></div>",
      t.steps, t.passed, t.failed > 0 ? "ko" : "", t.failed, t.assertions, t.assertions_failed > 0 ? "ko" : "",
      t.assertions_failed, t.screenshots);
  if (r.continue_on_failure) out += "<p class=\"meta\">Mode: keep going after a failure (continueOnFailure).</p>";
  if (!r.summary.empty()) {
    out += "<details><summary>Markdown summary (to paste into an issue)</summary><pre>";
    esc_to(out, r.summary);
    out += "</pre></details>";
  }
  if (r.video) recording(out, *r.video, r.started_at);
  // An error or failed assertion outside the steps makes the card "failed"; otherwise, assertions
  // there make it "passed". With none of these the class is empty and the card is left out, along
  // with the run-level evidence it would hold.
  std::string_view outside = r.error || r.failed_assertion ? "failed" : !r.assertions.empty() ? "passed" : "";
  if (!outside.empty()) {
    put(out, "<section class=\"card {}\"><div class=\"head\"><h2>Outside the steps</h2></div>", outside);
    if (r.error) error_box(out, *r.error);
    if (r.failed_assertion) failed_assertion(out, *r.failed_assertion);
    assertions(out, r.assertions);
    if (r.evidence) evidence(out, *r.evidence);
    out += "</section>";
  }
  if (!r.performance.empty()) performance(out, r.performance);
  for (const auto& s : r.steps) step_card(out, s);
  if (r.steps.empty())
    out += "<p class=\"muted\">This test recorded no steps (use orvane.step(name, async () =&gt; {\u2026})).</p>";
  out += "<footer>Generated by Orvane (developer mode) · run_script <code>";
  esc_to(out, r.script_run_id);
  out += "</code>";
  if (r.client) {
    out += " · client ";
    esc_to(out, *r.client);
  }
  out += " · Page data is shown as captured, with credentials and passwords hidden.</footer></main></body></html>";
  return out;
}

}  // namespace devtools::report_html
