#pragma once
// One tab's Error Inbox as an agent reads it: a JSON form and a text form of
// the groups above a cursor, newest change first, with the groups whose tool
// group (console or network) is switched off withheld and counted.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "devtools/errors/store.h"
#include "devtools/policy/settings.h"

namespace devtools::dispatch {

struct ErrorsQuery {
  uint64_t since = 0;                                   // 0: everything the store holds
  std::optional<std::vector<errors::ErrorKind>> kinds;  // given but empty: nothing matches
};

// {groups, nextSeq, hidden}.
base::json::Json errors_data(const errors::ErrorStore& store, const std::string& tab, const policy::Settings& settings,
                             const ErrorsQuery& query);
// The body (compact lines or the empty text) and the footer.
std::pair<std::string, std::string> errors_parts(const errors::ErrorStore& store, const std::string& tab,
                                                 const policy::Settings& settings, const ErrorsQuery& query);
// The body cleaned and wrapped as untrusted page content, a line feed, the footer.
std::string errors_text(const errors::ErrorStore& store, const std::string& tab, const policy::Settings& settings,
                        const ErrorsQuery& query);
// "the Error Inbox of tab {} (messages, URLs and labels are page-controlled)".
std::string errors_label(const std::string& tab);

}  // namespace devtools::dispatch
