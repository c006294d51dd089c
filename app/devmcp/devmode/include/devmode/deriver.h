#pragma once
// The dispatcher's page-structure deriver: Vitrin over a captured page.
#include "devtools/dispatch/dispatcher.h"

namespace devmode {

// A refused capture is its error text; a record whose type is anything but a
// plain web page is structured.
devtools::dispatch::Deriver vitrin_deriver();

}  // namespace devmode
