#pragma once
// Provenance of a record: evidence signals and the mark.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vitrin {

using Json = base::json::SortedJson;  // the page record keeps its keys in byte order

// One evidence tag, "kind:detail" (json-ld:NewsArticle, og:article, html:h1).
class Signal {
 public:
  static Signal tagged(std::string_view kind, std::string_view detail);
  const std::string& text() const { return text_; }
  friend bool operator==(const Signal&, const Signal&) = default;

 private:
  explicit Signal(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The evidence of one derivation: distinct signals, at most 24.
class SignalList {
 public:
  static constexpr size_t kMax = 24;
  void add(Signal s);
  const std::vector<Signal>& items() const { return items_; }
  std::vector<Signal> take() && { return std::move(items_); }

 private:
  std::vector<Signal> items_;
};

enum class By { Client, Gateway };
enum class Method { Declared, Structure, Model };

std::string_view by_text(By by);
std::string_view method_text(Method m);

struct Mark {
  std::string from;
  std::vector<Signal> signals;
  std::vector<std::string> synthesized;  // "$.ts", "$.embed_url"
  int64_t ts = 0;
  By by = By::Client;
  Method method = Method::Declared;

  Json to_json() const;
};

}  // namespace vitrin
