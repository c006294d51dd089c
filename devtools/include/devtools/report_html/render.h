#pragma once
// report.html: one self-contained page of a run record that a browser opens
// from the run folder. Styles inline, images relative links into the folder,
// script only for the frame player. Pure text building, never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/testrun/records.h"

namespace devtools::report_html {

// HTML escaping of & < > " and ', every other character unchanged.
std::string esc(std::string_view text);
// Appends the escaped text.
void esc_to(std::string& out, std::string_view text);

// The name itself when it is 1 to 120 bytes of a-z, 0-9, "-" and ".",
// without "..", ending in ".png"; nothing otherwise (paths, upper case,
// other extensions never become links).
std::optional<std::string> file_href(std::string_view name);
// The name itself when it ends in ".dom.txt" and the same name with ".png"
// instead is accepted by `file_href`.
std::optional<std::string> dom_href(std::string_view name);

// The blocks of a run or step, appended to `out`.
void evidence(std::string& out, const testrun::Evidence& e);
void assertions(std::string& out, const std::vector<testrun::Assertion>& list);
void failed_assertion(std::string& out, const testrun::Assertion& a);

// The whole page of a (sealed) record.
std::string render(const testrun::Report& report);

}  // namespace devtools::report_html
