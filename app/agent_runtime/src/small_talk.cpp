/*
 * Judges messages by fixed word lists, without a model. One path lower-cases the text and looks
 * for greeting phrases in short messages, then for a question that names orvane. The other splits
 * on white space, strips punctuation from the ends of each word, drops stop words and joins the
 * rest into a search query, with "latest" when nothing is left. Both use the same word splitter,
 * whose pieces are views into the input, and the lists are constant, so no state passes between
 * calls.
 */
#include "agent_runtime/small_talk.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "agent_runtime/entry.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace agent_runtime {

namespace {
// Entries must be lower case, because they are searched for in lower-cased text. The count has to
// match the list: a larger number would leave empty views at the end, and an empty view is found
// in any text, so each short message would count as small talk.
constexpr std::array<std::string_view, 34> kPhrases = {"hi",
                                                       "hey",
                                                       "hello",
                                                       "hola",
                                                       "holi",
                                                       "buenas",
                                                       "buenos dias",
                                                       "good morning",
                                                       "good afternoon",
                                                       "good evening",
                                                       "good night",
                                                       "what's up",
                                                       "whats up",
                                                       "sup",
                                                       "yo",
                                                       "howdy",
                                                       "how are you",
                                                       "how r u",
                                                       "como estas",
                                                       "que tal",
                                                       "que onda",
                                                       "thanks",
                                                       "thank you",
                                                       "gracias",
                                                       "bye",
                                                       "goodbye",
                                                       "adios",
                                                       "who are you",
                                                       "what are you",
                                                       "what can you do",
                                                       "help",
                                                       "que puedes hacer",
                                                       "quien eres",
                                                       "ayuda"};
// The limit is exclusive: five words still qualify and six do not, which keeps a longer request
// that opens with a greeting out of the phrase test.
constexpr size_t kPhraseWordLimit = 6;

// Pieces between runs of white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The pieces point into text, which must outlive them. start holds the offset of the word being
  // read, or npos between words: in "hi  you" the blank at 2 closes "hi", the one at 3 does
  // nothing, and 4 opens "you".
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    auto step = base::utf8::decode(text, i);
    bool blank = base::unicode::is_white_space(step.c);
    if (blank && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
    i += step.len;
  }
  // Text that ends inside a word has no blank to close it, so the last piece is added here.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Strips every character that is not a letter or digit from both ends.
std::string_view strip(std::string_view word) {
  size_t begin = 0;
  while (begin < word.size()) {
    auto step = base::utf8::decode(word, begin);
    if (base::unicode::is_alphanumeric(step.c)) break;
    begin += step.len;
  }
  // The way back goes one whole character at a time and stops at begin, so a word of pure
  // punctuation gives an empty view. Marks inside a word stay: "¿what's?" becomes "what's".
  size_t end = word.size();
  while (end > begin) {
    size_t prev = base::utf8::back(word, end);
    if (base::unicode::is_alphanumeric(base::utf8::decode(word, prev).c)) break;
    end = prev;
  }
  return word.substr(begin, end - begin);
}
}  // namespace

// Words are looked up here after stripping and lower-casing, so entries belong in lower case. The
// set is built once, on the first call, and shared from then on.
const std::unordered_set<std::string>& stop_words() {
  static const std::unordered_set<std::string> words = {
      "i",        "me",      "my",       "we",       "our",       "you",      "your",       "he",       "she",
      "it",       "its",     "the",      "a",        "an",        "this",     "that",       "these",    "those",
      "want",     "to",      "see",      "show",     "shoe",      "shwo",     "tell",       "give",     "get",
      "find",     "search",  "look",     "watch",    "check",     "open",     "play",       "read",     "buy",
      "sell",     "is",      "are",      "was",      "were",      "be",       "been",       "being",    "have",
      "has",      "had",     "do",       "does",     "did",       "dont",     "don't",      "can",      "could",
      "would",    "should",  "will",     "shall",    "may",       "might",    "need",       "think",    "know",
      "believe",  "feel",    "like",     "love",     "im",        "i'm",      "let",        "make",     "take",
      "about",    "and",     "or",       "but",      "in",        "on",       "for",        "with",     "from",
      "of",       "at",      "by",       "up",       "out",       "off",      "over",       "into",     "not",
      "no",       "yes",     "please",   "just",     "also",      "still",    "very",       "much",     "more",
      "really",   "maybe",   "mostly",   "sure",     "enough",    "enaugh",   "some",       "any",      "all",
      "only",     "right",   "now",      "thinking", "convinced", "probably", "definitely", "videos",   "video",
      "tweets",   "tweet",   "posts",    "post",     "news",      "blogs",    "blog",       "articles", "article",
      "savings",  "balance", "account",  "accounts", "banking",   "music",    "songs",      "email",    "emails",
      "products", "product", "shopping", "100",      "100%",      "one",      "two",        "first",    "new",
      "old",      "best",    "top",      "how",      "what",      "where",    "when",       "why",      "which",
      "who",      "if",      "because",  "so",       "then",      "here",     "there"};
  return words;
}

bool is_conversational(std::string_view text) {
  std::string lowered = lower(text);
  // t is a view into lowered, which therefore has to stay alive and unchanged until the return.
  auto t = base::unicode::trim(lowered);
  if (words_of(t).size() < kPhraseWordLimit)
    for (auto phrase : kPhrases)
      if (t.find(phrase) != std::string_view::npos) return true;
  // Length does not matter from here on. "Tell me how Orvane picks services today" has seven words
  // and skips the phrase test, yet counts through "orvane" and "how".
  if (t.find("orvane") == std::string_view::npos) return false;
  for (auto q : {"what", "how", "que", "como"})
    if (t.find(q) != std::string_view::npos) return true;
  return false;
}

// Kept words hold their order, spelling and case; only the stop word lookup is lower-cased. "Show
// me videos about surfing in Lisbon!" gives "surfing Lisbon".
std::string extract_query(std::string_view text) {
  const auto& stops = stop_words();
  std::string out;
  for (auto word : words_of(text)) {
    auto kept = strip(word);
    // The size test also drops the empty view that strip returns for pure punctuation.
    if (kept.size() < 2 || stops.count(lower(kept))) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(kept);
  }
  base::log::debug(kMindTarget, fmt::format("extracted query: '{}' from '{}'", out, text));
  // Callers can rely on a query that is not empty; "latest" is the same word the routing rules use
  // for plain browsing.
  return out.empty() ? "latest" : out;
}

}  // namespace agent_runtime
