// The page shown for a failed load: what it names and that outside text is escaped.
#include "tabs/error_page.h"

#include <gtest/gtest.h>

namespace {

namespace ep = tabs::error_page;

// The faults are a bit set, and the texts are joined with "; " in the function's own order. No
// bits, or just a bit without a text such as 1u << 20, gives the general sentence.
TEST(ErrorPage, TlsFaultsInAFixedOrder) {
  struct Case {
    unsigned faults;
    const char* text;
  };
  for (const Case& c : {
           Case{0, "the certificate could not be checked"},
           Case{ep::kUnknownCa, "the certificate is not signed by a trusted authority"},
           Case{ep::kExpired | ep::kBadIdentity,
                "the certificate does not belong to this site; the certificate has expired"},
           Case{1u << 20, "the certificate could not be checked"},
       })
    EXPECT_EQ(ep::describe_tls_faults(c.faults), c.text) << c.faults;
}

// The title carries the host without its port, while the body shows the full address. Markup
// characters in the address and in the reason must both come out as entities.
TEST(ErrorPage, NamesHostReasonAndAddressEscaped) {
  std::string page = ep::render("http://bad.example:81/a?x=<b>&y=\"1\"", "Could not connect: <refused>", false);
  EXPECT_NE(page.find("<title>Cannot open bad.example</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("Could not connect: &lt;refused&gt;"), std::string::npos);
  EXPECT_NE(page.find("http://bad.example:81/a?x=&lt;b&gt;&amp;y=&quot;1&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  // The last argument selects the title for certificate failures.
  std::string tls = ep::render("https://self.example/", "the certificate has expired", true);
  EXPECT_NE(tls.find("<title>Connection to self.example is not secure</title>"), std::string::npos) << tls;

  // Text that does not parse as an address is returned whole.
  EXPECT_EQ(ep::host_of("not a url"), "not a url");
}

}  // namespace
