/*
 * Gives the dispatcher a function that turns a URL, its HTML and a time into a page record:
 * Capture::make checks the input, Vitrin derives the payload, and its type sets the structured
 * flag.
 */
#include "devmode/deriver.h"

#include "vitrin/vitrin.h"

namespace devmode {

devtools::dispatch::Deriver vitrin_deriver() {
  return [](std::string url, std::string html, int64_t ts) -> base::Result<devtools::dispatch::PageRecord> {
    auto capture = vitrin::Capture::make(url, std::move(html), ts);
    if (!capture) return base::fail(capture.error().text());
    vitrin::Derived derived = vitrin::Vitrin{vitrin::By::Client}.refract(*capture);
    devtools::dispatch::PageRecord out;
    out.structured = vitrin::type_text(derived.payload()) != "vexa:web_page";
    out.record = derived.to_json();
    return out;
  };
}

}  // namespace devmode
