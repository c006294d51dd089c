/*
 * Keeps one process-wide table, keyed by label, of the geometry to give back when a label leaves
 * the mini state. enter_mini adds a record, defer_if_mini redirects later placements into it while
 * it exists, and drop_mini hands it out and removes it. Each access holds the same mutex, so the
 * functions may be called from different threads.
 */
#include "streaming/mini.h"

#include <cmath>
#include <map>
#include <mutex>

namespace streaming {
namespace {

struct Mini {
  std::mutex mu;
  std::map<std::string, Restore, std::less<>> records;
};
Mini& mini() {
  static Mini m;
  return m;
}

}  // namespace

double at_least_one(double v) {
  // NaN compares false with everything, so v < 1 alone would let it through; NaN and 0.4 both give
  // 1, while 800 stays 800.
  return std::isnan(v) || v < 1 ? 1 : v;
}

bool defer_if_mini(std::string_view label, const Placement& p) {
  auto& m = mini();
  std::lock_guard lock(m.mu);
  auto it = m.records.find(label);
  if (it == m.records.end()) return false;
  // The stored size changes only when both halves are given; x and y are overwritten either way.
  if (p.w && p.h) {
    it->second.w = at_least_one(*p.w);
    it->second.h = at_least_one(*p.h);
  }
  it->second.x = p.x;
  it->second.y = p.y;
  return true;
}

bool is_mini(std::string_view label) {
  auto& m = mini();
  std::lock_guard lock(m.mu);
  return m.records.find(label) != m.records.end();
}

std::optional<Restore> drop_mini(std::string_view label) {
  auto& m = mini();
  std::lock_guard lock(m.mu);
  auto it = m.records.find(label);
  if (it == m.records.end()) return std::nullopt;
  Restore r = it->second;
  m.records.erase(it);
  return r;
}

void enter_mini(std::string_view label, const Restore& r) {
  auto& m = mini();
  std::lock_guard lock(m.mu);
  // try_emplace leaves an existing record alone, so entering twice keeps the first geometry.
  m.records.try_emplace(std::string(label), r);
}

}  // namespace streaming
