#pragma once
// The deriver's entry: a captured page in, one page record out.
#include "vitrin/capture.h"
#include "vitrin/html.h"
#include "vitrin/mark.h"
#include "vitrin/opengraph.h"
#include "vitrin/types.h"

namespace vitrin {

struct Vitrin {
  By by = By::Client;
  // Never fails: every page gives a record.
  Derived refract(const Capture& capture) const;
};

Derived finish(By by, const Capture& capture, const html::Dom& dom, const opengraph::OpenGraph& og, Candidate candidate,
               Method method, std::vector<Signal> signals);

// The page host without every leading "www.", ASCII lower case.
std::string domain_of(const url::Url& u);

}  // namespace vitrin
