/*
 * Checks how an address given by an agent becomes a full URL or a refusal with a fixed message.
 * The main table covers scheme choice, normalisation, length, forbidden characters, schemes and
 * credentials, and the second test covers input that the URL parser itself rejects.
 */
#include "devtools/urls/agent_url.h"

#include <gtest/gtest.h>

namespace devtools::urls {
namespace {

struct Case {
  std::string input;
  std::string want;  // the URL's href, or the refusal when `refused`
  // Defaults to false so that accepted rows can leave it out; it decides whether want is read as
  // href or as error.
  bool refused = false;
};

TEST(AgentUrl, Cases) {
  const Case cases[] = {
      {"example.com", "https://example.com/"},
      {"  example.com/a?b=1  ", "https://example.com/a?b=1"},
      {"https://example.com", "https://example.com/"},
      {"HTTP://Example.COM:80/x", "http://example.com/x"},
      {"localhost:3000", "http://localhost:3000/"},
      {"LOCALHOST:3000/app", "http://localhost:3000/app"},
      {"Localhost:3000", "http://localhost:3000/"},
      {"localhost", "http://localhost/"},
      {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"127.9.8.7", "http://127.9.8.7/"},
      {"[::1]:5173", "http://[::1]:5173/"},
      // Only an exactly local host goes over plain http.
      {"localhost.evil.example", "https://localhost.evil.example/"},
      {"localhost.evil.example:80/x", "https://localhost.evil.example:80/x"},
      {"localhostx.com", "https://localhostx.com/"},
      {"127.evil.example", "https://127.evil.example/"},
      {"128.0.0.1", "https://128.0.0.1/"},
      {"http://localhost.evil.example/", "http://localhost.evil.example/"},  // the agent named the scheme
      {"", "empty URL", true},
      {"   \t ", "empty URL", true},
      {"https://example.com/" + std::string(4076, 'a'), "https://example.com/" + std::string(4076, 'a')},
      {"https://example.com/" + std::string(4077, 'a'), "URL longer than 4096 characters", true},
      {"https://exa mple.com", "URL contains whitespace or control characters", true},
      {"https://example.com/\x01", "URL contains whitespace or control characters", true},
      {"https://example.com/\xc2\xa0x", "URL contains whitespace or control characters", true},
      {"https://example.com/\xe3\x80\x80x", "URL contains whitespace or control characters", true},
      {"https://example.com/\xc2\x85x", "URL contains whitespace or control characters", true},
      {"javascript:alert(1)", "only http and https URLs can be opened", true},
      {"View-Source:x", "only http and https URLs can be opened", true},
      {"DATA:text/html,hi", "only http and https URLs can be opened", true},
      {"about:blank", "only http and https URLs can be opened", true},
      {"ftp://example.com/f", "only http and https URLs can be opened, not ftp:", true},
      {"file:///etc/passwd", "only http and https URLs can be opened, not file:", true},
      {"file://host/etc", "only http and https URLs can be opened, not file:", true},
      {"https://user:pw@example.com/", "URLs with embedded credentials are refused", true},
      {"user@example.com", "URLs with embedded credentials are refused", true},
      {"localhost:80@evil.example", "URLs with embedded credentials are refused", true},
  };
  for (const auto& c : cases) {
    auto got = agent_url(c.input);
    if (c.refused) {
      // Must be fatal, because error() may be read only when there is no value. The href in the
      // message is evaluated only if the assertion fails, and then a value exists.
      ASSERT_FALSE(got) << c.input << " -> " << got->href();
      EXPECT_EQ(got.error(), c.want) << c.input;
    } else {
      ASSERT_TRUE(got) << c.input << ": " << got.error();
      EXPECT_EQ(got->href(), c.want) << c.input;
    }
  }
}

TEST(AgentUrl, ParserFailuresCarryTheParsersText) {
  // These strings pass the checks made on the raw text and fail on their structure: no scheme
  // name, no host, an unclosed bracket and an escaped space in the host.
  for (std::string input : {"://example.com", "https://", "http://[::1", "https://exa%20mple.com"}) {
    auto got = agent_url(input);
    ASSERT_FALSE(got) << input;
    // Either message is accepted, since the wording after the prefix belongs to the parser and may
    // differ between inputs.
    EXPECT_TRUE(got.error().starts_with("not a URL: ") || got.error() == "the URL has no host")
        << input << ": " << got.error();
  }
  // Pins one input to the prefixed form, so the loop cannot pass with the missing-host message
  // alone.
  EXPECT_TRUE(agent_url("://example.com").error().starts_with("not a URL: "));
}

}  // namespace
}  // namespace devtools::urls
