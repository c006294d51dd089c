// The data-service commands through the real command table, against the stand-in.
#include "agent_runtime/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "command_call.h"
#include "stand_in.h"

namespace agent_runtime {
namespace {

// A null state still leaves the commands registered: dispatch succeeds, and the refusal comes back
// as an error reply.
TEST(VexaCommands, WithoutTheAssistantStateEachCommandRefuses) {
  for (const char* name : {"vexa_services", "vexa_list_services"})
    EXPECT_EQ(testing::call_command(nullptr, name).error(), kNoAgentState);
  // The domain is given, so the error cannot come from a missing argument.
  EXPECT_EQ(testing::call_command(nullptr, "vexa_register_domain", {{"domain", "news.test"}}).error(), kNoAgentState);
}

TEST(VexaCommands, CatalogueListAndRegistration) {
  testing::StandIn stand_in;
  // Only daily is given a manifest, hence the single service expected below.
  stand_in.serve("/daily/.well-known/vexa.json",
                 {200, R"({"name": "Daily", "category": "news", "quality": {"data_fidelity": "live"},
                           "endpoints": [{"path": "/v1/me", "auth_required": true}], "auth": {"type": "oauth2"}})"});
  setenv("VEXA_BASE_URL", stand_in.origin().c_str(), 1);
  setenv("ORVANE_LANDING_URL", (stand_in.origin() + "/landing").c_str(), 1);
  auto state = std::make_shared<AgentState>(AgentState{std::make_shared<OrvaneMind>(MindOptions{})});

  auto catalog = testing::call_command(state, "vexa_services");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ((*catalog)["reached"], true);
  EXPECT_TRUE((*catalog)["discoveredAt"].is_number_unsigned());
  ASSERT_EQ((*catalog)["services"].size(), 1u);
  // The whole text is compared, so key order, the null publisher and the filled-in values count
  // too: the endpoint names no method or description, yet comes out with GET and an empty string.
  EXPECT_EQ(base::json::dump((*catalog)["services"][0]),
            R"({"id":"daily","name":"Daily","baseUrl":")" + stand_in.origin() +
                R"(/daily","category":"news","publisher":null,"source":"brisa","needsAuth":true,)"
                R"("authKind":"oauth2","demoOnly":false,"endpoints":[{"path":"/v1/me","method":"GET",)"
                R"("description":"","supportsSearch":false,"authRequired":true}]})");

  auto list = testing::call_command(state, "vexa_list_services");
  ASSERT_TRUE(list);
  // A shorter view than the catalogue: the source is capitalised, and endpoints is the number 1
  // instead of an array.
  EXPECT_EQ((*list)[0]["source"], "Brisa");
  EXPECT_EQ((*list)[0]["endpoints"], 1);

  // Two separate refusals: a local name and an IP literal each have their own text.
  EXPECT_EQ(testing::call_command(state, "vexa_register_domain", {{"domain", "localhost"}}).error(),
            "domain must be public");
  EXPECT_EQ(testing::call_command(state, "vexa_register_domain", {{"domain", "10.0.0.1"}}).error(),
            "domain must be a public DNS name, not an IP literal");
  // Without a domain only the failure is checked, not its wording.
  EXPECT_FALSE(testing::call_command(state, "vexa_register_domain", {}).has_value());
  unsetenv("VEXA_BASE_URL");
  unsetenv("ORVANE_LANDING_URL");
}

}  // namespace
}  // namespace agent_runtime
