// Deriving records from a typical news-article page (about 200 KB: metadata,
// JSON-LD graph, a long navigation, inline scripts) and from a 5 MiB page;
// the deriver's parse alone; and gumbo alone, on the whole page and on the
// text the deriver gives it (script and style bodies out, runs of text as
// marks), which is the floor for the parse.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "../vitrin/src/depth_guard.h"
#include "../vitrin/src/raw_bodies.h"
#include "vitrin/html.h"
#include "vitrin/vitrin.h"

namespace {

std::string head() {
  std::string h = R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Council approves new tram line after long debate | Example News</title>
<meta name="description" content="The city council voted on Tuesday to build a new tram line.">
<meta property="og:type" content="article"><meta property="og:title" content="Council approves new tram line">
<meta property="og:site_name" content="Example News"><meta property="og:image" content="https://cdn.news.example/t.jpg">
<meta property="article:published_time" content="2024-05-07T10:00:00Z"><meta property="article:tag" content="City, Transport">
<link rel="canonical" href="https://news.example/city/tram-line">
<script type="application/ld+json">{"@context":"https://schema.org","@graph":[
{"@type":"WebSite","@id":"https://news.example/#site","name":"Example News"},
{"@type":"BreadcrumbList","itemListElement":[{"@type":"ListItem","position":1,"name":"City"}]},
{"@type":"NewsArticle","headline":"Council approves new tram line after long debate",
 "datePublished":"2024-05-07T10:00:00Z","author":{"@type":"Person","name":"Sam Reporter"},
 "publisher":{"@type":"NewsMediaOrganization","name":"Example News"},"keywords":["city","transport","tram"],
 "image":["https://cdn.news.example/t1.jpg","https://cdn.news.example/t2.jpg"]}]}</script>
)";
  for (int i = 0; i < 40; ++i)
    h += "<meta name=\"x-meta-" + std::to_string(i) + "\" content=\"value " + std::to_string(i) + "\">\n";
  h += "<style>";
  for (int i = 0; i < 400; ++i) h += ".c" + std::to_string(i) + "{margin:0 auto;padding:4px 8px;color:#333}\n";
  h += "</style><script>";
  for (int i = 0; i < 600; ++i)
    h += "window.dataLayer=window.dataLayer||[];dataLayer.push({event:'e" + std::to_string(i) + "'});\n";
  return h + "</script></head>";
}

std::string navigation() {
  std::string n = "<header><nav class=\"menu\"><ul>";
  for (int i = 0; i < 1500; ++i)
    n += "<li class=\"item\"><a href=\"/section/" + std::to_string(i) + "\">Section " + std::to_string(i) +
         "</a></li>\n";
  return n + "</ul></nav></header>";
}

std::string article(int paragraphs) {
  std::string a =
      "<main><article><h1>Council approves new tram line after long debate</h1>"
      "<time datetime=\"2024-05-07T10:00:00Z\">7 May</time>";
  for (int i = 0; i < paragraphs; ++i) {
    if (i % 8 == 0) a += "<h2>Part " + std::to_string(i / 8) + "</h2>";
    a += "<p>The council debated the plan for most of the afternoon, with members raising questions about the "
         "cost, the route through the old town and the time the works would take, before the final vote.</p>\n";
  }
  return a + "</article><aside><p>Related stories</p></aside></main>";
}

std::string footer() {
  std::string f = "<footer>";
  for (int i = 0; i < 200; ++i)
    f += "<a href=\"/f/" + std::to_string(i) + "\">Footer link " + std::to_string(i) + "</a> ";
  return f + "</footer></body></html>";
}

std::string news_page() {
  return head() + "<body>" + navigation() + article(100) + footer();
}

std::string big_page() {
  std::string page = head() + "<body>" + navigation() + "<main>";
  const std::string block = article(40), tail = "</main>" + footer();
  while (page.size() + block.size() + tail.size() <= vitrin::kMaxHtmlBytes) page += block;
  return page + tail;
}

void derive(benchmark::State& state, const std::string& html) {
  auto capture = vitrin::Capture::make("https://news.example/city/tram-line", html, 1715000000);
  if (!capture) {
    state.SkipWithError("capture refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(vitrin::Vitrin{}.refract(*capture).to_json());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
  state.counters["page_kb"] = static_cast<double>(html.size()) / 1024.0;
}

void parse_only(benchmark::State& state, const std::string& html) {
  for (auto _ : state) benchmark::DoNotOptimize(vitrin::html::Dom::parse(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void gumbo_alone(benchmark::State& state, const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

// What the deriver hands gumbo for this page.
std::string lean(const std::string& html) {
  auto limited = vitrin::html::limit_depth(html);
  auto out = vitrin::html::remove_raw_bodies(limited ? *limited : html);
  return out ? out->html : limited ? *limited : html;
}

void BM_NewsArticle(benchmark::State& state) {
  static const std::string html = news_page();
  derive(state, html);
}
void BM_NewsArticleParseOnly(benchmark::State& state) {
  static const std::string html = news_page();
  parse_only(state, html);
}
void BM_NewsArticleGumboAlone(benchmark::State& state) {
  static const std::string html = news_page();
  gumbo_alone(state, html);
}
void BM_NewsArticleGumboOnLean(benchmark::State& state) {
  static const std::string html = lean(news_page());
  gumbo_alone(state, html);
}
void BM_FiveMiB(benchmark::State& state) {
  static const std::string html = big_page();
  derive(state, html);
}
void BM_FiveMiBParseOnly(benchmark::State& state) {
  static const std::string html = big_page();
  parse_only(state, html);
}

}  // namespace

void BM_FiveMiBGumboAlone(benchmark::State& state) {
  static const std::string html = big_page();
  gumbo_alone(state, html);
}
void BM_FiveMiBGumboOnLean(benchmark::State& state) {
  static const std::string html = lean(big_page());
  gumbo_alone(state, html);
}

BENCHMARK(BM_NewsArticle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewsArticleParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewsArticleGumboAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewsArticleGumboOnLean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveMiBParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveMiBGumboAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveMiBGumboOnLean)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
