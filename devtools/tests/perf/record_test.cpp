/*
 * Pins the JSON form of a performance record and how strictly it is read back. One record with
 * nearly everything set and one with almost nothing are written as compact text, indented text,
 * ordered JSON and sorted JSON, and each form must read back equal. The tables of faults and
 * tolerated changes write the full record, alter one spot and read it again, so a failure has a
 * single cause. The last tests cover equality and the shorter sample made from a record.
 */
#include "devtools/perf/record.h"

#include <gtest/gtest.h>

using namespace devtools::perf;
using base::json::Json;

namespace {

// The numbers here return in the expected texts below, so a change to one must be made there too.
// The vitals mix measured, pending and unsupported, which covers entries with and without a value.
PerfRecord full_record() {
  PerfRecord r;
  r.seq = 12;
  r.nav_id = 3;
  r.url = "https://app.example/home";
  r.ts = 1'700'000'000'000;
  r.updated_ts = 1'700'000'004'000;
  r.phase = PerfPhase::Loaded;
  // The flags follow the order of the JSON keys: navigation, paint, lcp, cls, inp, longTasks,
  // memory. Here cls and longTasks are false.
  r.support = {true, true, true, false, true, false, true};
  NavTiming n;
  n.nav_type = "reload";
  // Zero is a value, not an absence: it is written as 0.0, whereas an unset time leaves its key
  // out.
  n.dns_ms = 0;
  n.ttfb_ms = 120.5;
  n.load_ms = 900;
  n.transfer_bytes = 5120;
  n.encoded_bytes = 5000;
  n.decoded_bytes = 20'000;
  n.protocol = "h2";
  r.navigation = n;
  r.fp_ms = 200.2;
  r.vitals.ttfb = {MetricStatus::Measured, 120.5, Rating::Good};
  r.vitals.fcp = {MetricStatus::Measured, 1900, Rating::NeedsImprovement};
  r.vitals.lcp = {MetricStatus::Pending, std::nullopt, std::nullopt};
  r.vitals.cls = {MetricStatus::Unsupported, std::nullopt, std::nullopt};
  r.vitals.inp = {MetricStatus::Measured, 600, Rating::Poor};
  r.lcp_element = "img https://app.example/hero.png";
  r.interactions = 4;
  r.long_tasks = LongTasks{2, 180, 120, 80};
  // The totals match the two rows: 2 + 1 requests, 2500 + 500 bytes transferred, 8000 + 1000
  // decoded and 0 + 1 restricted.
  r.resources = {3, 3000, 9000, 1, {{"script", 2, 2500, 8000, 0}, {"img", 1, 500, 1000, 1}}};
  r.memory = Memory{10'485'760, 20'971'520, 4'294'967'296};
  r.id = "Ab3";
  return r;
}

PerfRecord bare_record() {
  PerfRecord r;
  r.url = "about:blank";
  // The only vital moved off its default; the others are written as pending.
  r.vitals.ttfb.status = MetricStatus::Unsupported;
  return r;
}

TEST(PerfRecordJson, KeysInFieldOrderAndAbsentOptionalsLeftOut) {
  EXPECT_EQ(
      to_compact(bare_record()),
      R"({"seq":0,"navId":0,"url":"about:blank","ts":0,"updatedTs":0,"phase":"loading",)"
      R"("support":{"navigation":false,"paint":false,"lcp":false,"cls":false,"inp":false,"longTasks":false,"memory":false},)"
      R"("vitals":{"ttfb":{"status":"unsupported"},"fcp":{"status":"pending"},"lcp":{"status":"pending"},)"
      R"("cls":{"status":"pending"},"inp":{"status":"pending"}},"interactions":0,)"
      R"("resources":{"count":0,"transferBytes":0.0,"decodedBytes":0.0,"restricted":0,"byType":[]},"id":""})");
  // This form keeps the order of the fields, so the texts below can list status before value and
  // rating.
  Json full = to_json(full_record());
  EXPECT_EQ(full["vitals"]["ttfb"].dump(), R"({"status":"measured","value":120.5,"rating":"good"})");
  EXPECT_EQ(full["navigation"].dump(),
            R"({"navType":"reload","dnsMs":0.0,"ttfbMs":120.5,"loadMs":900.0,"transferBytes":5120.0,)"
            R"("encodedBytes":5000.0,"decodedBytes":20000.0,"protocol":"h2"})");
  // The in-memory value lists its keys sorted.
  auto value = to_value(full_record());
  // Of the keys set in the full record, fpMs is first in the alphabet; within navigation it is
  // decodedBytes.
  EXPECT_EQ(value.begin().key(), "fpMs");
  EXPECT_EQ(value["navigation"].begin().key(), "decodedBytes");
  EXPECT_NE(to_indented(full_record()).find("\n  \"navId\": 3,\n"), std::string::npos);
}

TEST(PerfRecordJson, RoundTrips) {
  // The sorted form must read back as well, so the reader cannot depend on key order. The bare
  // record checks that absent optionals come back absent.
  for (const PerfRecord& r : {full_record(), bare_record()}) {
    EXPECT_EQ(read_record_text(to_compact(r)).value(), r);
    EXPECT_EQ(read_record_text(to_indented(r)).value(), r);
    EXPECT_EQ(read_record(to_value(r)).value(), r);
    EXPECT_EQ(read_record(to_json(r)).value(), r);
  }
}

// Edits a written record and reads it back.
base::Result<PerfRecord> edited(void (*edit)(Json&)) {
  // Starts from a fresh copy each time, so edits do not add up across rows.
  Json j = to_json(full_record());
  edit(j);
  return read_record(j);
}

TEST(PerfRecordJson, ReadFaults) {
  // The limits are tested one step outside: 4294967296 is 2^32, just past an unsigned 32-bit
  // count, and 9223372036854775808 is 2^63, just past a signed 64-bit time. 3.0 is refused for an
  // integer although it is whole.
  struct Case {
    const char* name;
    void (*edit)(Json&);
    // A missing field is reported with the path of the object that lacks it, a bad value with its
    // own path. At the top level there is no path, so the text ends after the field name.
    const char* error;
  } cases[] = {
      {"inp missing", [](Json& j) { j["vitals"].erase("inp"); }, "missing field `inp` at vitals"},
      {"memory flag missing", [](Json& j) { j["support"].erase("memory"); }, "missing field `memory` at support"},
      {"id null", [](Json& j) { j["id"] = nullptr; }, "expected a string at id"},
      {"seq missing", [](Json& j) { j.erase("seq"); }, "missing field `seq`"},
      {"url null", [](Json& j) { j["url"] = nullptr; }, "expected a string at url"},
      {"phase Loaded", [](Json& j) { j["phase"] = "Loaded"; }, "unknown value \"Loaded\" at phase"},
      {"interactions past 32 bits", [](Json& j) { j["interactions"] = 4294967296ull; },
       "integer out of range at interactions"},
      {"interactions 3.0", [](Json& j) { j["interactions"] = 3.0; }, "expected an integer at interactions"},
      {"negative seq", [](Json& j) { j["seq"] = -1; }, "integer out of range at seq"},
      {"ts past 64 bits", [](Json& j) { j["ts"] = 9223372036854775808ull; }, "integer out of range at ts"},
      {"rating unknown", [](Json& j) { j["vitals"]["fcp"]["rating"] = "ok"; },
       "unknown value \"ok\" at vitals.fcp.rating"},
      {"value text", [](Json& j) { j["vitals"]["fcp"]["value"] = "1"; }, "expected a number at vitals.fcp.value"},
      {"navigation type", [](Json& j) { j["navigation"]["navType"] = 1; }, "expected a string at navigation.navType"},
      {"navigation sizes", [](Json& j) { j["navigation"].erase("encodedBytes"); },
       "missing field `encodedBytes` at navigation"},
      {"byType element", [](Json& j) { j["resources"]["byType"][1].erase("restricted"); },
       "missing field `restricted` at resources.byType[1]"},
      {"byType not a list", [](Json& j) { j["resources"]["byType"] = Json::object(); },
       "expected a list at resources.byType"},
      {"long tasks", [](Json& j) { j["longTasks"]["count"] = -2; }, "integer out of range at longTasks.count"},
      {"memory", [](Json& j) { j["memory"] = 5; }, "expected an object at memory"},
      {"record not an object", [](Json& j) { j = "x"; }, "expected an object"},
  };
  for (const auto& c : cases) {
    auto r = edited(c.edit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// A missing id reads as empty, though a null id is a fault in the table above. For optional fields
// null means the same as leaving the key out.
TEST(PerfRecordJson, LenientReads) {
  struct Case {
    const char* name;
    void (*edit)(Json&);
    // Makes the matching change to the expected record; an empty body means the edit must have no
    // effect.
    void (*want)(PerfRecord&);
  } cases[] = {
      {"no id", [](Json& j) { j.erase("id"); }, [](PerfRecord& r) { r.id.clear(); }},
      {"navigation null", [](Json& j) { j["navigation"] = nullptr; }, [](PerfRecord& r) { r.navigation.reset(); }},
      {"optional null", [](Json& j) { j["fpMs"] = nullptr; }, [](PerfRecord& r) { r.fp_ms.reset(); }},
      {"unknown keys",
       [](Json& j) {
         // Unknown keys are ignored both at the top level and inside a nested object.
         j["later"] = Json{{"x", {1, 2}}}, j["vitals"]["lcp"]["extra"] = nullptr;
       },
       [](PerfRecord&) {}},
      {"integer sizes", [](Json& j) { j["navigation"]["transferBytes"] = 0; },
       [](PerfRecord& r) { r.navigation->transfer_bytes = 0; }},
      {"keys in another order", [](Json& j) { j = Json(base::json::sorted(j)); }, [](PerfRecord&) {}},
      // No relation between fields is enforced.
      {"pending with a value", [](Json& j) { j["vitals"]["lcp"]["value"] = 5; },
       [](PerfRecord& r) { r.vitals.lcp.value = 5; }},
  };
  for (const auto& c : cases) {
    PerfRecord want = full_record();
    c.want(want);
    auto r = edited(c.edit);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, want) << c.name;
  }
}

TEST(PerfRecordJson, DuplicateKeysAndLists) {
  std::string text = to_compact(full_record());
  // Cuts the closing brace and appends a second seq, giving text that is valid apart from the
  // repeated key.
  std::string twice = text.substr(0, text.size() - 1) + R"(,"seq":13})";
  EXPECT_FALSE(read_record_text(twice));
  Json list = Json::array({to_json(full_record()), to_json(bare_record())});
  EXPECT_EQ(read_records(list).value().size(), 2u);
  list[1].erase("vitals");
  // In a list the path starts with the zero-based index of the faulty record, and one bad record
  // fails the whole read.
  EXPECT_EQ(read_records(list).error(), "missing field `vitals` at [1]");
}

TEST(PerfRecord, Equality) {
  PerfRecord a = full_record(), b = full_record();
  b.updated_ts += 1;
  EXPECT_NE(a, b);
  b = a;
  // The rows are the same but in another order, and that is enough to make the records differ.
  std::swap(b.resources.by_type[0], b.resources.by_type[1]);
  EXPECT_NE(a, b);
  b = a;
  // Doubles are compared by value, not by bits, so -0.0 equals 0.0.
  b.fp_ms = -0.0;
  a.fp_ms = 0.0;
  EXPECT_EQ(a, b);
  // NaN equals nothing, so a record holding one differs even from its own copy.
  a.fp_ms = b.fp_ms = std::nan("");
  EXPECT_NE(a, b);
}

TEST(PerfSample, FromRecord) {
  // The sample adds the page's own 5120 bytes to the 3000 of its resources, giving 8120. The
  // vitals are carried over whole.
  auto s = to_json(sample_of("tab-1", full_record()));
  EXPECT_EQ(
      s.dump(),
      R"({"tabId":"tab-1","navId":3,"seq":12,"url":"https://app.example/home","ts":1700000000000,"phase":"loaded",)"
      R"("navType":"reload","vitals":)" +
          to_json(full_record().vitals).dump() + R"(,"loadMs":900.0,"transferBytes":8120.0,"resourceCount":3})");
  PerfRecord r = full_record();
  // Without navigation timing the keys taken from it are left out, and the size falls back to the
  // 3000 bytes of the resources.
  r.navigation.reset();
  auto bare = to_json(sample_of("t", r));
  EXPECT_FALSE(bare.contains("navType") || bare.contains("domContentLoadedMs") || bare.contains("loadMs"));
  EXPECT_EQ(bare["transferBytes"], 3000.0);
}

}  // namespace
