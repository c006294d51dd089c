// The methods the prelude adds to this engine, checked against Node.js: one
// table of expressions runs in a real worker and in node, and every result or
// error text must be the same.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "devtools/sandbox/sandbox.h"
#include "test_util.h"

namespace devtools::sandbox {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

// run_blocking needs a host, but the expressions use only the language itself. Any tool or test
// call would come back as an error and so show up as a difference from node, and the null context
// means the run has no project env.
class NoHost : public ScriptHost {
 public:
  base::Result<Json> call(const std::string&, Json, Clock::time_point) override { return base::fail("no tools"); }
  std::string help(std::optional<std::string>) override { return {}; }
  base::Result<Json> test(const std::string&, Json, Clock::time_point) override { return base::fail("no tests"); }
  Json context() override { return Json(); }
};

// Each expression's value as JSON text, "undefined", or the error's name and message.
constexpr const char* kExpressions[] = {
    "[1, 2, 3].at(0)",
    "[1, 2, 3].at(-1)",
    "[1, 2, 3].at(3)",
    "[1, 2, 3].at(-4)",
    "[1, 2, 3].at(1.7)",
    "[1, 2, 3].at('x')",
    "[1, 2, 3].at(NaN)",
    "[1, 2, 3].at()",
    "[].at(0)",
    "Array.prototype.at.call({length: 2, 0: 'a', 1: 'b'}, -1)",
    "Array.prototype.at.call('xyz', 1)",
    "'héllo🙂'.at(-1)",
    "'abc'.at(-3)",
    "'abc'.at(5)",
    "String.prototype.at.call(12345, 1)",
    "new Uint8Array([5, 6, 7]).at(-1)",
    "new Float64Array([1.5, 2.5]).at(0)",
    "[1, 2, 3, 4].findLast((x) => x % 2)",
    "[1, 2, 3, 4].findLast((x) => x > 9)",
    "[1, 2, 3, 4].findLastIndex((x) => x % 2)",
    "[1, 2, 3, 4].findLastIndex((x) => x > 9)",
    "[1, 2, 3].findLast(function (x) { return x === this.v; }, {v: 2})",
    "[,1].findLastIndex((x) => x === undefined)",
    "[3, 1, 10, 2].toSorted()",
    "[3, 1, 10, 2].toSorted((a, b) => a - b)",
    "(() => { const a = [2, 1]; a.toSorted(); return a; })()",
    "[1, 2].toSorted('x')",
    "[1, , 3].toSorted()",
    "[1, 2, 3].toReversed()",
    "(() => { const a = [1, 2]; a.toReversed(); return a; })()",
    "[1, 2, 3, 4].toSpliced(1, 2)",
    "[1, 2, 3].toSpliced(1, 0, 'a', 'b')",
    "[1, 2, 3].toSpliced()",
    "[1, 2, 3].toSpliced(-1)",
    "[1, 2, 3].with(0, 9)",
    "[1, 2, 3].with(-1, 9)",
    "[1, 2, 3].with(3, 9)",
    "[1, 2, 3].with(-4, 9)",
    "Object.hasOwn({a: 1}, 'a')",
    "Object.hasOwn({a: 1}, 'toString')",
    "Object.hasOwn([1], 0)",
    "Object.hasOwn('ab', 'length')",
    "Object.hasOwn(Object.create({a: 1}), 'a')",
    "Object.hasOwn(null, 'a')",
    "Object.hasOwn(undefined, 'a')",
    "Object.keys(Array.prototype).length",
    "Object.getOwnPropertyDescriptor(Array.prototype, 'at').enumerable",
    "Object.getOwnPropertyDescriptor(Object, 'hasOwn').writable",
    "[[].at, ''.at, [].findLast, [].findLastIndex, [].toSorted, [].toReversed, [].toSpliced, [].with, Object.hasOwn]"
    ".map((f) => f.name + '/' + f.length)",
};

// Builds the same script for both engines; only `finish` differs, as the worker returns the list
// and node prints it. Each expression sits in its own arrow function, so it is evaluated inside
// the try and one that throws doesn't end the others. A syntax error is different: it would stop
// the whole script.
std::string program(const std::string& finish) {
  std::string list;
  for (const char* e : kExpressions) list += fmt::format("() => ({}),\n", e);
  // JSON has no undefined, so it is spelled out as text. [1, 2, 3].at(3) gives undefined, [1, 2,
  // 3].at(-1) gives 3, and 'abc'.at(-3) gives "a" with its quotes, so a string can't be mistaken
  // for the undefined marker. Errors compare by name and message, without the stack, which would
  // differ between engines.
  return "const cases = [\n" + list +
         "];\nconst out = cases.map((f) => { try { const v = f(); return v === undefined ? 'undefined' : "
         "JSON.stringify(v); } catch (e) { return e.name + ': ' + e.message; } });\n" +
         finish;
}

TEST(PreludeOracle, TheAddedMethodsAnswerAsNodeDoes) {
  // Must come before the run, since it sets which program the shared workers start.
  Workers::shared().set_program(SANDBOX_WORKER);
  NoHost host;
  Limits l;
  l.timeout = 5000ms;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ours = run_blocking(program("return out;"), {}, l, stop, host);
  // Two levels can fail: the worker may not have delivered an outcome, or the script itself may
  // have failed. Only after both checks does the result hold the Json read below.
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_TRUE(ours->ok()) << std::get<Failed>(ours->result).text;
  Json mine = std::get<Json>(ours->result);

  orvane_test::TempDir dir;
  auto file = dir.path / "oracle.js";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before node opens it.
  std::ofstream(file) << program("process.stdout.write(JSON.stringify(out));");
  // popen hands the command to a shell; the quotes keep paths with spaces in one piece.
  std::string cmd = fmt::format("'{}' '{}'", NODE_EXECUTABLE, file.string());
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  // Reads until the end of the output before pclose, so node can't be cut off while it is still
  // writing. fread may return less than a full buffer, so only n bytes are added.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  // pclose waits for node and returns its exit status. Checking that first means a crash is
  // reported with the output so far, not as a JSON parse error.
  ASSERT_EQ(::pclose(pipe), 0) << text;
  Json node = Json::parse(text);

  // The sizes are checked before the loop, so that the index is valid in both lists and a lost
  // entry can't go unnoticed.
  ASSERT_EQ(mine.size(), std::size(kExpressions));
  ASSERT_EQ(node.size(), std::size(kExpressions));
  // EXPECT lets the loop go on, so one run reports all expressions that differ.
  for (size_t i = 0; i < std::size(kExpressions); ++i) EXPECT_EQ(mine[i], node[i]) << kExpressions[i];
}

}  // namespace
}  // namespace devtools::sandbox
