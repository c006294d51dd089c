#pragma once
// The streaming services the application can show, in their fixed order.
#include <cstddef>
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
// Test harnesses only, before the table is read (the shipped table has eight
// rows): appends a row; false when the id is taken or the room is used up.
inline constexpr size_t kHarnessRows = 4;
bool add_harness_app(StreamingApp app);
const StreamingApp* app_for(std::string_view id);

}  // namespace config
