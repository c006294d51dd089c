// URL parsing throughput over links of the kind a browser meets: absolute
// page URLs with tracking queries, IDN and IP hosts, relative links resolved
// against a page, and form-encoded queries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/url.h"

namespace {

const std::vector<std::string>& absolute_urls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> out = {
        "https://www.example.com/",
        "https://news.example.org/2024/05/17/city-council-approves-budget.html?utm_source=feed&utm_medium=rss",
        "https://shop.example.com/products/sku-12345?color=blue&size=M&ref=homepage#reviews",
        "http://blog.example.net/posts/how-to-parse-urls/",
        "https://cdn.example.com/assets/app.9f8e7d6c.js",
        "https://images.example.com/photos/2023/beach%20sunset.jpg?w=1200&h=800&fit=crop",
        "https://search.example.com/search?q=caf%C3%A9+near+me&hl=en&gl=us&start=10",
        "https://video.example.com/watch?v=dQw4w9WgXcQ&t=42s",
        "https://docs.example.dev/guide/getting-started#installation",
        "https://api.example.com:8443/v2/items?page=3&per_page=50",
        "https://user:secret@ftp.example.com/pub/file.tar.gz",
        "http://192.168.1.1/admin/",
        "http://[2001:db8::1]:8080/status",
        "https://m\xC3\xBCnchen.example/stadtplan",
        "https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE3\x83\x91\xE3\x82\xB9",
        "https://EXAMPLE.COM/UPPER/Case/Path/../index.HTML",
        "https://www.example.co.uk/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p",
        "https://forum.example.com/t/why-is-my-build-slow/98765/12?u=someone",
        "https://maps.example.com/@51.5072,-0.1276,14z/data=!3m1!4b1",
        "https://tracker.example.com/click?id=abc123&redirect=https%3A%2F%2Fwww.example.com%2Flanding",
        "mailto:someone@example.com?subject=Hello%20there",
        "about:blank",
        "file:///home/user/Documents/report%202024.pdf",
        "wss://chat.example.com/socket?token=eyJhbGciOiJIUzI1NiJ9",
        "https://example.com/search?q=%E2%9C%93&lang=es-419",
    };
    // Long-tail variety: many hosts and paths.
    for (int i = 0; i < 75; ++i)
      out.push_back("https://site" + std::to_string(i) + ".example.com/section/" + std::to_string(i * 7) +
                    "/article-title-number-" + std::to_string(i) + "?id=" + std::to_string(1000 + i) + "&from=home");
    return out;
  }();
  return urls;
}

const std::vector<std::string> kRelative = {
    "/",
    "/about",
    "../images/logo.png",
    "./next-page",
    "?page=2",
    "#comments",
    "//cdn.example.com/lib.js",
    "article/2.html",
    "../../up/two",
    "/search?q=a+b",
    "https://other.example.org/",
    "style.css?v=3",
};

template <class F>
void run(benchmark::State& state, const std::vector<std::string>& inputs, F&& f) {
  size_t bytes = 0;
  for (const auto& s : inputs) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : inputs) benchmark::DoNotOptimize(f(s));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void ParseAbsolute(benchmark::State& state) {
  run(state, absolute_urls(), [](const std::string& s) { return base::url::Url::parse(s); });
}
BENCHMARK(ParseAbsolute);

void ResolveRelative(benchmark::State& state) {
  auto base = base::url::Url::parse("https://www.example.com/news/2024/article.html?ref=x").value();
  run(state, kRelative, [&](const std::string& s) { return base::url::Url::parse(s, &base); });
}
BENCHMARK(ResolveRelative);

void ParseForm(benchmark::State& state) {
  std::vector<std::string> queries;
  for (const auto& u : absolute_urls()) {
    auto q = u.find('?');
    if (q != std::string::npos) queries.push_back(u.substr(q + 1));
  }
  run(state, queries, [](const std::string& s) { return base::url::parse_form(s); });
}
BENCHMARK(ParseForm);

}  // namespace

BENCHMARK_MAIN();
