/*
 * Holds the data model that page derivation fills and serialises. A source reader yields a
 * Candidate, whose payload is one of five page kinds, and Derived::make combines a payload with
 * its canonical address, time, title, language and Mark into the finished record. Optional fields
 * keep "the page did not say" apart from real values such as zero or false, while lists express
 * absence by being empty.
 */
#pragma once
// The page record and its payloads.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "vitrin/mark.h"

namespace vitrin {

struct Author {
  std::string id;
  std::string display_name;
  std::optional<std::string> handle;
  std::optional<std::string> avatar_url;
};

struct Publisher {
  std::string id;
  std::string name;
  std::optional<std::string> domain;
};

struct Seller {
  std::string id;
  std::string name;
};

// The amount and its currency travel together, so an optional price is either wholly present or
// absent.
struct Money {
  double value = 0;
  std::string currency;
};

struct Variant {
  std::optional<std::string> name;
  std::optional<std::string> sku;
  std::optional<Money> price;
  std::optional<bool> in_stock;
};

struct Article {
  std::string title;
  std::optional<std::string> summary;
  std::optional<std::string> body_md;
  std::optional<Author> author;
  std::optional<int64_t> published_ts;
  std::optional<int64_t> updated_ts;
  std::optional<std::string> section;
  std::vector<std::string> tags;
  std::optional<uint64_t> read_time_s;
  std::optional<std::string> image_url;
  std::optional<Publisher> source;
};

struct Product {
  std::string title;
  std::optional<std::string> description;
  std::optional<Money> price;
  std::optional<Seller> seller;
  std::vector<std::string> images;
  std::optional<double> rating;
  std::optional<uint64_t> review_count;
  // Three states: in stock, out of stock, or no value when availability is unknown. Test for
  // presence before reading the flag.
  std::optional<bool> in_stock;
  std::vector<Variant> variants;
  std::vector<std::string> tags;
};

struct MediaItem {
  std::string title;
  std::optional<std::string> description;
  std::optional<Author> creator;
  std::optional<uint64_t> duration_s;
  std::optional<std::string> thumbnail_url;
  std::optional<int64_t> release_ts;
  std::optional<std::string> embed_url;
  std::optional<double> rating;
};

// Unlike the other payloads, a post has no title of its own, only a required body; Candidate
// carries a title beside the payload.
struct Post {
  std::string body;
  std::optional<Author> author;
  std::optional<uint64_t> likes;
  std::optional<uint64_t> reposts;
  std::optional<uint64_t> replies_count;
  std::vector<std::string> tags;
  std::optional<std::string> image_url;
};

struct WebPage {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> site_name;
  std::optional<std::string> domain;
  std::optional<std::string> image_url;
};

using Payload = std::variant<Article, Product, MediaItem, Post, WebPage>;

// "vexa:article", "vexa:product", "vexa:media_item", "vexa:post", "vexa:web_page".
std::string_view type_text(const Payload& p);
// The payload's own object (a media item carries "type": "video").
Json payload_json(const Payload& p);

// What one source reader yields; the pipeline completes it into a Derived.
struct Candidate {
  // May be empty here, whereas Derived::make takes a plain number, so a time must be settled
  // before the record is made.
  std::optional<int64_t> ts;
  Payload payload;
  std::string title;
  // Signal has no default constructor, so a Candidate cannot be created without naming its
  // evidence.
  Signal source;
  std::optional<std::string> lang;
};

// Private fields and read-only accessors keep a finished record from being edited in place. Most
// accessors return references into the object, which must outlive their use.
class Derived {
 public:
  static Derived make(std::string canonical, int64_t ts, std::string_view title, std::optional<std::string> lang,
                      Payload payload, Mark mark);

  const Payload& payload() const { return payload_; }
  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  const std::string& canonical() const { return canonical_; }
  const Mark& mark() const { return mark_; }
  const std::optional<std::string>& lang() const { return lang_; }
  int64_t ts() const { return ts_; }

  // The record object; keys sorted, absent values left out.
  Json to_json() const;

 private:
  // Takes only the payload and mark, as Mark and the variant are moved in; the remaining fields
  // start empty or zero, and being private, this leaves make as the public way to build a record
  // from parts.
  Derived(Payload p, Mark m) : payload_(std::move(p)), mark_(std::move(m)) {}
  Payload payload_;
  std::string id_;
  std::string label_;
  std::string canonical_;
  Mark mark_;
  std::optional<std::string> lang_;
  int64_t ts_ = 0;
};

}  // namespace vitrin
