#pragma once
// Small talk and the keyword query: text rules that need no model.
#include <string>
#include <string_view>
#include <unordered_set>

namespace agent_runtime {

// A greeting, thanks or question about the assistant (plain substring tests
// on the lower-cased text; the phrase test only below six words).
bool is_conversational(std::string_view text);
// The message without stop words and without punctuation around its words;
// "latest" when nothing is left.
std::string extract_query(std::string_view text);
// The 160 stop words, built on first use.
const std::unordered_set<std::string>& stop_words();

}  // namespace agent_runtime
