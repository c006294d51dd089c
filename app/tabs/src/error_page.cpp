/*
 * Builds the HTML shown in place of a page that could not be loaded, and words certificate faults
 * for it. render() shortens the address to its host for the heading and escapes the address and
 * the reason, since both can hold text chosen by a site.
 */
#include "tabs/error_page.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/url.h"

namespace tabs::error_page {
namespace {

std::string escaped(std::string_view text) {
  return base::html_escaped(text, true);
}

}  // namespace

// Joins the text of each set bit in table order, whatever the bit values: kExpired with
// kBadIdentity gives "the certificate does not belong to this site; the certificate has expired".
// With no known bit set, a general sentence is returned, so the result is never empty.
std::string describe_tls_faults(unsigned faults) {
  static const std::vector<std::pair<unsigned, const char*>> kTexts = {
      {kUnknownCa, "the certificate is not signed by a trusted authority"},
      {kBadIdentity, "the certificate does not belong to this site"},
      {kNotActivated, "the certificate is not valid yet"},
      {kExpired, "the certificate has expired"},
      {kRevoked, "the certificate has been revoked"},
      {kInsecure, "the certificate uses an insecure algorithm"},
      {kGenericError, "the certificate could not be verified"},
  };
  std::string out;
  for (const auto& [bit, text] : kTexts) {
    if (!(faults & bit)) continue;
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out.empty() ? "the certificate could not be checked" : out;
}

std::string host_of(std::string_view url) {
  auto parsed = base::url::Url::parse(url);
  // An address that does not parse or has no host is shown whole.
  if (parsed && !parsed->host().empty()) return parsed->host();
  return std::string(url);
}

std::string render(std::string_view url, std::string_view reason, bool secure_failure) {
  // Escaped here, before it becomes part of the title, so the title must not be escaped again
  // below.
  std::string host = escaped(host_of(url));
  std::string title =
      secure_failure ? fmt::format("Connection to {} is not secure", host) : fmt::format("Cannot open {}", host);
  std::string lead = secure_failure ? "The site's certificate was refused, so the page was not loaded."
                                    : "The page could not be loaded.";
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title><style>"
      "html{{background:#f7f4f0}}body{{font:15px system-ui,sans-serif;margin:12vh auto;max-width:36em;padding:0 "
      "1.5em;color:#222}}"
      "h1{{font-size:1.4em}}code{{word-break:break-all}}#reason{{color:#8a1c1c}}"
      "</style></head><body><h1>{0}</h1><p>{1}</p><p id=\"reason\">{2}</p><p><code id=\"url\">{3}</code></p>"
      "</body></html>",
      title, lead, escaped(reason), escaped(url));
}

}  // namespace tabs::error_page
