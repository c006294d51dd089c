// Agent-library snapshots of generated pages in the real engine (run under
// Xvfb: xvfb-run -a bench_engine_snapshot). Times the whole call as the
// program makes it (library text, isolated world, answer back) and the
// library's own work inside the page.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/engine.h"
#include "engine/scripts.h"
#include "harness.h"

namespace {

using namespace engine_test;

// A page of about `n` elements: sections with headings, paragraphs, link
// lists, forms, tables and nested wrappers.
std::string page(int n) {
  std::string html = "<!doctype html><meta charset=utf-8><title>Generated</title><body><main>";
  // Starts at 3 and adds an estimated 37 per section, so 10,000 asks for 271 sections. The
  // estimate only decides when to stop; main prints the number counted in the loaded page.
  int count = 3;
  for (int s = 0; count < n; ++s) {
    html += "<section aria-label=\"Part " + std::to_string(s) + "\"><h2>Part " + std::to_string(s) + "</h2>";
    html += "<div class=card><div class=body><p>Some text for part " + std::to_string(s) + " with <a href=\"/p/" +
            std::to_string(s) + "\">a link</a> and <b>bold</b> words.</p></div></div>";
    html += "<ul>";
    for (int i = 0; i < 5; ++i)
      html += "<li><a href=\"/i/" + std::to_string(s * 5 + i) + "\">Item " + std::to_string(i) + "</a></li>";
    html += "</ul><form><label>Name <input name=n" + std::to_string(s) +
            "></label><select><option>A</option>"
            "<option>B</option></select><button type=button>Go " +
            std::to_string(s) + "</button></form>";
    html += "<table><tr><th>K</th><th>V</th></tr><tr><td>a</td><td>1</td></tr></table>";
    html += "<div style=\"cursor:pointer\"><span>Pointer</span></div></section>";
    count += 37;
  }
  return html + "</main></body>";
}

// `total_ms` is measured in the program around the whole call, `page_ms` by the page's own clock
// around the operation alone.
struct Timing {
  double total_ms;
  double page_ms;
  size_t tree_chars;
};

Timing snapshot_once(Harness& h, WebKitWebView* view, const std::string& args) {
  // The library text comes before the timer in the same body, so running it counts in the total
  // but not in the page's figure. What lies between the two is that text, the passage to the page
  // and the way back.
  std::string body = std::string(engine::scripts::agent_library()) +
                     "\nconst t0 = performance.now(); const out = await globalThis.__orvaneDev.call(op, args);"
                     "\nreturn JSON.stringify({ms: performance.now() - t0, out});";
  auto start = std::chrono::steady_clock::now();
  auto r = h.run(engine::call_js(engine::View::of(view), body, {{"op", "snapshot"}, {"args", args}},
                                 engine::World::Isolated, std::chrono::seconds(60)));
  double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!r || !*r) {
    std::fprintf(stderr, "snapshot failed: %s\n", r ? "no answer" : r.error().c_str());
    std::exit(1);
  }
  // The answer is JSON within JSON: the outer object is built by the body above, and its `out` is
  // a string with the operation's own result, which parse_op_result opens.
  auto j = base::json::parse(**r);
  auto value = engine::scripts::parse_op_result((*j)["out"].get<std::string>());
  if (!value) {
    std::fprintf(stderr, "snapshot failed: %s\n", value.error().c_str());
    std::exit(1);
  }
  return {total, (*j)["ms"].get<double>(), (*value)["tree"].get<std::string>().size()};
}

// Sorts a copy and takes the element at half the size: the fourth of seven samples, or the upper
// of the two middle ones for an even count. It needs at least one sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Harness& h = Harness::get();
  WebKitWebView* view = h.new_view(1280, 900);
  // As developer mode installs it: the library runs at document start of every page.
  if (!engine::gtk::Gtk::install(engine::View::of(view), "1;", std::string(engine::scripts::agent_library()))) return 1;
  h.spin_for(std::chrono::milliseconds(50));
  // The first argument names the script file, and the second, if given, sets the element count in
  // place of 50,000. The benchmark tables are skipped in this mode.
  if (argc > 1) {  // an experiment: run a script file in the isolated world on a generated page
    h.page("/x.html", page(argc > 2 ? std::stoi(argv[2]) : 50000));
    h.load(view, "/x.html");
    std::string code;
    if (FILE* f = std::fopen(argv[1], "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) code.append(buf, n);
      std::fclose(f);
    }
    // The file's text runs as the body of a call, so it has to return what should be printed;
    // without a value, "none" appears.
    auto r =
        h.run(engine::call_js(engine::View::of(view), code, {}, engine::World::Isolated, std::chrono::seconds(120)));
    std::printf("%s\n", r ? r->value_or("none").c_str() : r.error().c_str());
    return 0;
  }
  const int settle_ms = 1000;
  std::printf("%-8s %-7s %-8s %10s %10s %10s %10s %10s %8s\n", "elements", "budget", "mode", "first ms", "(in page)",
              "settled ms", "median ms", "(in page)", "chars");
  for (int n : {10000, 50000}) {
    std::string path = "/gen" + std::to_string(n) + ".html";
    h.page(path, page(n));
    struct Mode {
      const char* name;
      std::string args;
    };
    // The default mode passes no limit of its own, while the other two ask for 200,000 characters;
    // "inter" also limits the snapshot to interactive elements.
    for (const Mode& m : {Mode{"default", "{}"}, Mode{"full", R"({"maxChars":200000})"},
                          Mode{"inter", R"({"interactive":true,"maxChars":200000})"}}) {
      // Loading the page again before each first snapshot gives it a new document, so nothing kept
      // by snapshots of the previous mode can help it.
      if (!h.load(view, path)) return 1;
      int elements = std::stoi(h.js(view, "return String(document.getElementsByTagName('*').length);"));
      Timing first = snapshot_once(h, view, m.args);
      // The first snapshot once the page has settled (agents wait for the network to go idle first).
      if (!h.load(view, path)) return 1;
      h.spin_for(std::chrono::milliseconds(settle_ms));
      Timing settled = snapshot_once(h, view, m.args);
      std::vector<double> totals, inpage;
      // These seven run on the document that has just had its settled snapshot, so they show the
      // cost of repeated snapshots.
      for (int i = 0; i < 7; ++i) {
        Timing t = snapshot_once(h, view, m.args);
        totals.push_back(t.total_ms);
        inpage.push_back(t.page_ms);
      }
      // The name is compared through std::string because two char pointers would compare
      // addresses. The character count is that of the first snapshot.
      std::printf("%-8d %-7s %-8s %10.1f %10.1f %10.1f %10.1f %10.1f %8zu\n", elements,
                  m.name == std::string("default") ? "40000" : "200000", m.name, first.total_ms, first.page_ms,
                  settled.total_ms, median(totals), median(inpage), first.tree_chars);
    }
  }
  // Snapshots that each issue 7,000 refs while more and more refs stay live:
  // the cost per new ref must not grow with the live table.
  h.page("/refs.html", "<!doctype html><title>Refs</title><body>");
  if (!h.load(view, "/refs.html")) return 1;
  // Adds a named navigation block with 7,000 buttons at the top of the body, finds its ref by name
  // and takes a snapshot of that block only. The timer starts after the building and the search.
  // Unlike snapshot_once, it does not bring the library text along and relies on the one installed
  // at document start.
  const char* group =
      "const call = async (op, a) => JSON.parse(await globalThis.__orvaneDev.call(op, JSON.stringify(a)));"
      "const nav = document.createElement('nav'); nav.setAttribute('aria-label', name);"
      "for (let i = 0; i < 7000; i++) nav.appendChild(document.createElement('button'));"
      "document.body.insertBefore(nav, document.body.firstChild);"
      "const f = await call('find', {role: 'navigation', name, exact: true});"
      "const t0 = performance.now();"
      "const s = await call('snapshot', {ref: f.value.matches[0].ref, interactive: true, maxChars: 200000});"
      "return JSON.stringify({ms: performance.now() - t0, refs: s.value.newRefs});";
  std::printf("\n%-10s %10s %12s\n", "live refs", "new refs", "in page ms");
  // The page is not loaded again between rounds, so earlier blocks and their refs stay. Each round
  // uses a new name, from g0 to g10, so that the exact search finds its own block.
  for (int g = 0; g <= 10; ++g) {
    auto r = h.run(engine::call_js(engine::View::of(view), group, {{"name", "g" + std::to_string(g)}},
                                   engine::World::Isolated, std::chrono::seconds(120)));
    // A failed call and an empty answer both become an error here, so the check below covers them
    // together with bad JSON.
    auto j = r && *r ? base::json::parse(**r) : base::fail("no answer");
    if (!j) {
      std::fprintf(stderr, "ref snapshot failed: %s\n", r ? j.error().c_str() : r.error().c_str());
      return 1;
    }
    // The first column is the number of button refs from earlier rounds: 0 in the first and 70,000
    // in the last.
    std::printf("%-10d %10d %12.1f\n", g * 7000, (*j)["refs"].get<int>(), (*j)["ms"].get<double>());
  }
  return 0;
}
