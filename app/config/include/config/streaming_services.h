#pragma once
// The streaming services the application can show, in their fixed order.
#include <span>
#include <string_view>
#include <vector>

namespace config {

struct StreamingApp {
  std::string_view id;
  std::string_view name;
  std::string_view home;
  std::vector<std::string_view> hosts;  // own domains first, then the three shared sign-in hosts
};

const std::vector<StreamingApp>& streaming_apps();
const StreamingApp* app_for(std::string_view id);

}  // namespace config
