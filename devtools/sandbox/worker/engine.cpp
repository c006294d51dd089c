// The engine side of a job: host globals, the prelude, the wrapped script,
// the job pump and the outcome, with every limit of the run.
#include <malloc.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <string>

#include "devtools/sandbox/wire.h"
#include "quickjs.h"
#include "worker.h"

#ifdef ORVANE_SANDBOX_PROBE
#include <fcntl.h>
#endif

extern "C" {
// Runs one script in a QuickJS runtime and sends its outcome as a frame. warm_up builds the
// runtime, the host functions and the prelude function, and prime may then run the prelude ahead
// with a function map. serve takes the limits from the job and passes it through body, finish and
// send_outcome, or only compiles it for a check. Host functions turn script calls into frames and
// wait for the numbered reply where one is due. g_run carries the deadline, limits and counters
// between all of these and is not reset, so a process handles a single job.
extern const uint32_t orvane_prelude_size;
extern const uint8_t orvane_prelude[];
}

namespace worker {
namespace {

namespace sb = devtools::sandbox;

// Failure kinds, in the desktop's order.
enum Kind : int { kException, kSyntax, kTimeout, kMemory, kStalled, kCancelled, kEngine };

constexpr const char* kStallText =
    "the script awaited a promise that can never settle: there are no timers here (use await orvane.sleep(ms) to "
    "wait)";
// Counted in characters of the JSON text, not in bytes.
constexpr size_t kResultChars = 20000;

// Monotonic time, so setting the wall clock cannot move a deadline.
int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The run's state, shared by the host functions and the interrupt handler.
struct Run {
  // No deadline applies until serve or check sets one, so warm-up and priming are not timed.
  int64_t deadline_ns = INT64_MAX;
  uint64_t timeout_ms = 30000;
  uint64_t memory = 64u << 20;
  uint64_t max_calls = 200;
  uint64_t max_sleep_ms = 10000;
  // Latched by on_interrupt and not cleared, so code that runs after the abort can still tell why
  // the script ended.
  bool interrupted = false;
  bool alloc_failed = false;
  bool check_only = false;
  uint64_t calls = 0;
  uint64_t next_request = 1;
  sb::LogStore logs{sb::LogLimits{}};
};
Run g_run;
JSRuntime* g_rt = nullptr;
JSContext* g_ctx = nullptr;
// What the prelude's bytecode evaluates to; run_prelude calls it with the global object and the
// function map.
JSValue g_prelude = JS_UNDEFINED;
// After a prime frame: the prelude has run with this map; its context setter.
std::optional<std::string> g_primed_map;
JSValue g_set_context = JS_UNDEFINED;

// The default allocator, noting every refusal: an engine that cannot even
// build its error object throws null, and the note tells that from a script's own throw.
void* wrap_malloc(JSMallocState* s, size_t size) {
  if (s->malloc_size + size > s->malloc_limit) {
    g_run.alloc_failed = true;
    return nullptr;
  }
  void* p = malloc(size);
  if (!p) {
    g_run.alloc_failed = true;
    return nullptr;
  }
  s->malloc_count++;
  // Charges the usable size plus 8 bytes for each block: one with 104 usable bytes adds 112.
  // wrap_free must subtract the same sum or the total drifts away from the limit.
  s->malloc_size += malloc_usable_size(p) + 8;
  return p;
}
void wrap_free(JSMallocState* s, void* p) {
  if (!p) return;
  s->malloc_count--;
  // The usable size has to be read before the block is freed.
  s->malloc_size -= malloc_usable_size(p) + 8;
  free(p);
}
void* wrap_realloc(JSMallocState* s, void* p, size_t size) {
  // Null acts as a plain allocation and size zero as a free, so both go through the functions that
  // keep the count.
  if (!p) return size == 0 ? nullptr : wrap_malloc(s, size);
  size_t old = malloc_usable_size(p);
  if (size == 0) {
    wrap_free(s, p);
    return nullptr;
  }
  // malloc_size already includes the old block, so subtracting old cannot take the sum below zero.
  if (s->malloc_size + size - old > s->malloc_limit) {
    g_run.alloc_failed = true;
    return nullptr;
  }
  // When realloc fails the old block stays valid and stays charged, so the totals are left alone.
  void* q = realloc(p, size);
  if (!q) {
    g_run.alloc_failed = true;
    return nullptr;
  }
  // The 8 extra bytes were charged at allocation, so only the change in usable size is added. A
  // shrink works through unsigned wrap-around: going from 104 to 40 lowers the total by 64.
  s->malloc_size += malloc_usable_size(q) - old;
  return q;
}
size_t wrap_usable(const void* p) {
  return malloc_usable_size(const_cast<void*>(p));
}
const JSMallocFunctions kAlloc = {wrap_malloc, wrap_free, wrap_realloc, wrap_usable};

// QuickJS calls this from time to time while script code runs, and a nonzero return aborts that
// code. Stop and deadline share one flag; stopped() tells them apart by g_stop.
int on_interrupt(JSRuntime*, void*) {
  if (g_run.interrupted) return 1;
  if (g_stop || now_ns() >= g_run.deadline_ns) {
    g_run.interrupted = true;
    return 1;
  }
  return 0;
}

// Well-formed UTF-8 of a value's string form (lone surrogates become U+FFFD).
std::string text_of(JSContext* ctx, JSValueConst v) {
  size_t len = 0;
  const char* s = JS_ToCStringLen(ctx, &len, v);
  if (!s) {
    // Conversion can throw, for example from a script's own toString. The pending exception is
    // taken and dropped so that it does not surface in a later engine call.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return "";
  }
  std::string out = sb::well_formed(std::string_view(s, len));
  JS_FreeCString(ctx, s);
  return out;
}

// With is_string given, only a real string yields text and the caller learns whether it was one.
// Without it, other values except null and undefined are converted. A getter that throws yields
// empty text.
std::string string_prop(JSContext* ctx, JSValueConst obj, const char* name, bool* is_string = nullptr) {
  JSValue v = JS_GetPropertyStr(ctx, obj, name);
  std::string out;
  bool str = JS_IsString(v);
  if (JS_IsException(v)) {
    JS_FreeValue(ctx, JS_GetException(ctx));
  } else if (str) {
    out = text_of(ctx, v);
  } else if (!JS_IsUndefined(v) && !JS_IsNull(v) && !is_string) {
    out = text_of(ctx, v);
  }
  if (is_string) *is_string = str;
  JS_FreeValue(ctx, v);
  return out;
}

std::string memory_text() {
  return "the script ran out of memory (limit " + std::to_string(g_run.memory >> 20) + " MB)";
}

// value counts only when ok is true, kind and text only when it is false.
struct Result {
  bool ok = false;
  std::string value;  // JSON text on success
  bool cut = false;
  int kind = kException;
  std::string text;
};

Result failure(int kind, std::string text) {
  Result r;
  r.kind = kind;
  r.text = std::move(text);
  return r;
}

// Cancelled when the stop flag is set, else timeout (its text filled later).
Result stopped() {
  return g_stop ? failure(kCancelled, "the script was stopped by Orvane") : failure(kTimeout, "");
}

std::string engine_error_text(JSContext* ctx, JSValueConst e) {
  if (JS_IsObject(e)) {
    std::string msg = string_prop(ctx, e, "message");
    bool named = false;
    std::string name = string_prop(ctx, e, "name", &named);
    return (named ? name : "Error") + ": " + msg;
  }
  return text_of(ctx, e);
}

// A caught engine error, as the kind and text of the run's failure.
Result classify(JSContext* ctx, JSValueConst e) {
  // Tested first because an abort by on_interrupt also arrives here as an exception.
  if (g_run.interrupted) return stopped();
  std::string text;
  if (JS_IsObject(e)) {
    std::string msg = string_prop(ctx, e, "message");
    bool named = false;
    std::string name = string_prop(ctx, e, "name", &named);
    if (!named) name = "Error";
    std::string stack = string_prop(ctx, e, "stack");
    std::string stack_part = stack.empty() ? "" : "\n" + stack;
    // Decided before the memory test, so a syntax error whose message mentions memory keeps its
    // kind.
    if (name == "SyntaxError") return failure(kSyntax, "SyntaxError: " + msg + stack_part);
    text = name + ": " + msg + stack_part;
  } else {
    text = text_of(ctx, e);
  }
  // The text is left empty here; finish fills in the message with the limit.
  if (text.find("out of memory") != std::string::npos || g_run.alloc_failed) return failure(kMemory, "");
  return failure(kException, text);
}

// Every BigInt becomes its decimal string.
JSValue bigint_replacer(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_UNDEFINED;
  // The serializer passes the key first and the value second. It would throw on a BigInt, so 10n
  // goes out as the string "10".
  if (JS_VALUE_GET_TAG(argv[1]) == JS_TAG_BIG_INT) return JS_ToString(ctx, argv[1]);
  return JS_DupValue(ctx, argv[1]);
}

// The engine's own JSON serializer (never the script's JSON.stringify); nothing
// for a value without a JSON form, the exception otherwise.
std::optional<std::string> stringify(JSContext* ctx, JSValueConst v, bool* threw, JSValue* error) {
  JSValue replacer = JS_NewCFunction(ctx, bigint_replacer, "replacer", 2);
  JSValue s = JS_JSONStringify(ctx, v, replacer, JS_UNDEFINED);
  JS_FreeValue(ctx, replacer);
  *threw = false;
  if (JS_IsException(s)) {
    *threw = true;
    *error = JS_GetException(ctx);
    return std::nullopt;
  }
  // A function or a symbol serializes to undefined instead of a string, which is not an error.
  if (!JS_IsString(s)) {
    JS_FreeValue(ctx, s);
    return std::nullopt;
  }
  std::string out = sb::paired_escapes(text_of(ctx, s));
  JS_FreeValue(ctx, s);
  return out;
}

// The script's value as JSON text.
Result fulfilled(JSContext* ctx, JSValueConst v) {
  Result r;
  r.ok = true;
  if (JS_IsUndefined(v)) {
    // A script that returns nothing fulfils with undefined, which is reported as JSON null.
    r.value = "null";
    return r;
  }
  bool threw = false;
  JSValue err = JS_UNDEFINED;
  auto text = stringify(ctx, v, &threw, &err);
  if (threw) {
    // Serializing can run the script's own getters and toJSON methods, so the deadline may pass in
    // here.
    if (g_run.interrupted) {
      JS_FreeValue(ctx, err);
      return stopped();
    }
    std::string msg = JS_IsObject(err) ? string_prop(ctx, err, "message") : text_of(ctx, err);
    JS_FreeValue(ctx, err);
    // A value that cannot be serialized, such as a cyclic object, still counts as success. Its
    // result is a JSON string that holds the reason.
    r.value = dump(Json("[the result could not be serialized: " + msg + "]"));
    return r;
  }
  r.value = text ? *text : "null";
  return r;
}

// The rejection reason as the run's failure.
Result rejected(JSContext* ctx, JSValueConst reason) {
  if (g_run.interrupted) return stopped();
  std::string msg;
  if (JS_IsError(ctx, reason)) {
    bool named = false;
    std::string name = string_prop(ctx, reason, "name", &named);
    msg = name + ": " + string_prop(ctx, reason, "message");
    std::string stack = string_prop(ctx, reason, "stack");
    if (!stack.empty()) msg += "\n" + stack;
  } else if (JS_IsString(reason)) {
    msg = text_of(ctx, reason);
  } else {
    bool threw = false;
    JSValue err = JS_UNDEFINED;
    // A thrown plain object is shown as its JSON, so throwing {code: 7} gives {"code":7}. A value
    // without a JSON form falls back to its string form.
    auto text = stringify(ctx, reason, &threw, &err);
    if (threw) JS_FreeValue(ctx, err);
    msg = text ? *text : text_of(ctx, reason);
  }
  // Reading the properties above may have run script code, so the interrupt is tested again.
  if (g_run.interrupted) return stopped();
  if (msg.find("out of memory") != std::string::npos) return failure(kMemory, memory_text());
  // A null reason arrives here as its JSON text. With no refused allocation on record, the message
  // leaves both causes open.
  if (msg == "null")
    return failure(kMemory, g_run.alloc_failed ? memory_text() : memory_text() + " (or the script threw null)");
  return failure(kException, msg);
}

// A request to the desktop and its numbered reply; the reply's "error" when it failed.
Json ask(Json request, const std::string& name) {
  std::string late = name + " did not answer before the script's time ran out";
  if (g_run.interrupted) return {{"ok", false}, {"error", late}};
  uint64_t n = g_run.next_request++;
  request["n"] = n;
  if (!send(request)) return {{"ok", false}, {"error", "Orvane stopped the script"}};
  // The wait goes on for 200 ms past the script's deadline, so a reply sent just before it can
  // still arrive.
  int64_t until = g_run.deadline_ns + 200'000'000;
  for (;;) {
    int64_t left = until - now_ns();
    if (left <= 0) return {{"ok", false}, {"error", late}};
    // Adding 1 keeps the wait above zero: 300,000 ns left gives 0 + 1 = 1 ms, where 0 would make
    // receive give up without polling.
    auto reply = receive(int(left / 1'000'000) + 1);
    if (!reply) return {{"ok", false}, {"error", late}};
    // Frames of another type or number, such as a late reply to an earlier request, are dropped,
    // and the wait continues towards the same end time.
    if (reply->value("t", "") == "reply" && reply->value("n", uint64_t(0)) == n) return *reply;
  }
}

// Host functions hand the script side JSON text. A failed request becomes text with ok false, not
// an exception.
JSValue answer(JSContext* ctx, const Json& reply) {
  Json out;
  if (reply.value("ok", false)) {
    // The value travels as JSON text; it is spliced in unparsed.
    std::string value = reply.value("value", std::string("null"));
    // Relies on the desktop sending valid JSON text: the value 5 gives {"ok":true,"value":5}.
    std::string text = "{\"ok\":true,\"value\":" + value + "}";
    return JS_NewStringLen(ctx, text.data(), text.size());
  }
  out["error"] = reply.value("error", std::string("the host failed"));
  out["ok"] = false;
  std::string text = dump(out);
  return JS_NewStringLen(ctx, text.data(), text.size());
}

// On false a TypeError is pending in the context, so the caller must return JS_EXCEPTION at once.
bool arg_text(JSContext* ctx, JSValueConst v, std::string* out) {
  if (!JS_IsString(v)) {
    JS_ThrowTypeError(ctx, "expected a string");
    return false;
  }
  *out = text_of(ctx, v);
  return true;
}

JSValue host_call(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string tool, args;
  if (argc < 2 || !arg_text(ctx, argv[0], &tool) || !arg_text(ctx, argv[1], &args)) return JS_EXCEPTION;
  args = sb::paired_escapes(args);
  // Counted before the test, so a refused call counts too: with a limit of 200, call 201 is
  // refused and the total reads 201.
  ++g_run.calls;
  if (g_run.calls > g_run.max_calls) {
    Json r = {{"ok", false},
              {"error", "this script reached the limit of " + std::to_string(g_run.max_calls) + " tool calls"}};
    return answer(ctx, r);
  }
  // The running totals travel with each call frame, so the desktop has them even if the run ends
  // without a done frame.
  return answer(
      ctx,
      ask({{"t", "call"}, {"tool", tool}, {"args", args}, {"calls", g_run.calls}, {"dropped", g_run.logs.dropped()}},
          tool));
}

// Takes the same path as host_call but does not count towards max_calls.
JSValue host_test(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string op, args;
  if (argc < 2 || !arg_text(ctx, argv[0], &op) || !arg_text(ctx, argv[1], &args)) return JS_EXCEPTION;
  return answer(ctx, ask({{"t", "test"}, {"op", op}, {"args", sb::paired_escapes(args)}}, op));
}

JSValue host_help(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string topic;
  if (argc < 1 || !arg_text(ctx, argv[0], &topic)) return JS_EXCEPTION;
  Json reply = ask({{"t", "help"}, {"topic", topic}}, "help");
  // The script gets plain text either way, the help or the error, not the JSON that answer builds.
  std::string text =
      reply.value("ok", false) ? reply.value("text", std::string()) : reply.value("error", std::string());
  return JS_NewStringLen(ctx, text.data(), text.size());
}

JSValue host_sleep(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1 || !JS_IsNumber(argv[0])) return JS_ThrowTypeError(ctx, "expected a number");
  double ms = 0;
  JS_ToFloat64(ctx, &ms, argv[0]);
  uint64_t whole = 0;
  // NaN, infinities and negative numbers sleep for zero time, and fractions are dropped, so 12.9
  // gives 12. The bound at 1.8e19 keeps the cast in range, since converting a double of 2^64 or
  // more is undefined.
  if (std::isfinite(ms) && ms > 0) whole = ms >= 1.8e19 ? UINT64_MAX : uint64_t(ms);
  if (whole > g_run.max_sleep_ms) whole = g_run.max_sleep_ms;
  int64_t wake = now_ns() + int64_t(whole) * 1'000'000;
  if (wake > g_run.deadline_ns) wake = g_run.deadline_ns;
  for (;;) {
    int64_t left = wake - now_ns();
    if (left <= 0 || g_stop) break;
    // A stop signal that lands between the test of g_stop and nanosleep would not shorten the
    // sleep. Slices of at most 50 ms bound that delay; 120 ms is slept as 50, 50 and 20.
    if (left > 50'000'000) left = 50'000'000;
    timespec ts{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
    nanosleep(&ts, nullptr);  // a stop signal ends it early
  }
  return JS_UNDEFINED;
}

JSValue host_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string level, text;
  if (argc < 2 || !arg_text(ctx, argv[0], &level) || !arg_text(ctx, argv[1], &text)) return JS_EXCEPTION;
  // Lines are sent as they come and not kept for the outcome, so those logged before a sudden end
  // still reach the desktop. When add returns false nothing is sent and the script is not told.
  if (g_run.logs.add(level, text))
    send(
        {{"t", "log"}, {"line", g_run.logs.lines().back()}, {"calls", g_run.calls}, {"dropped", g_run.logs.dropped()}});
  return JS_UNDEFINED;
}

#ifdef ORVANE_SANDBOX_PROBE
JSValue probe_open(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string path;
  if (argc < 1 || !arg_text(ctx, argv[0], &path)) return JS_EXCEPTION;
  // Opening files is not on confine's list, so with the filter loaded this call kills the process.
  // Without it the script gets the descriptor, or -1.
  int fd = ::open(path.c_str(), O_RDONLY);
  return JS_NewInt32(ctx, fd);
}
#endif

bool define(JSContext* ctx, JSValueConst global, const char* name, JSCFunction* fn, int argc) {
  // JS_SetPropertyStr takes ownership of the new function, so nothing is freed here.
  return JS_SetPropertyStr(ctx, global, name, JS_NewCFunction(ctx, fn, name, argc)) >= 0;
}

// The failure post-processing of a finished body.
Result finish(Result r) {
  // An interrupted or stopped run never counts as a success: a handler may have caught the interrupt.
  if (r.ok && (g_run.interrupted || g_stop)) r = stopped();
  // An interrupt can also show up as an exception or a stall, and those are renamed. Syntax,
  // memory and engine failures keep their kind.
  if (!r.ok && (r.kind == kException || r.kind == kStalled) && g_run.interrupted) r = stopped();
  if (!r.ok && r.kind == kTimeout)
    r.text = "the script was stopped after " + std::to_string(g_run.timeout_ms) + " ms (timeoutMs; max 120000)";
  // Text already set by rejected is kept, since it may carry the hint about a thrown null.
  if (!r.ok && r.kind == kMemory && r.text.empty()) r.text = memory_text();
  return r;
}

Result caught(JSContext* ctx) {
  JSValue e = JS_GetException(ctx);
  Result r = classify(ctx, e);
  JS_FreeValue(ctx, e);
  return r;
}

// The prelude with the function map: its context setter, or the exception.
JSValue run_prelude(JSContext* ctx, JSValueConst global, const std::string& map) {
  // The parser expects a zero byte after the text, which data() of a std::string provides.
  JSValue fns = JS_ParseJSON(ctx, map.data(), map.size(), "map");
  if (JS_IsException(fns)) return fns;
  JSValue args[2] = {JS_DupValue(ctx, global), fns};
  JSValue done = JS_Call(ctx, g_prelude, JS_UNDEFINED, 2, args);
  // JS_Call only borrows its arguments, so both are freed here whether or not it threw.
  JS_FreeValue(ctx, args[0]);
  JS_FreeValue(ctx, args[1]);
  return done;
}

Result body(const Json& job) {
  JSContext* ctx = g_ctx;
  JSValue global = JS_GetGlobalObject(ctx);
  // Takes ownership of e and releases global, so it may run only while body still holds global,
  // and its result must be returned at once.
  auto setup_failed = [&](JSValue e) {
    JS_FreeValue(ctx, global);
    if (g_run.interrupted) {
      JS_FreeValue(ctx, e);
      return stopped();
    }
    std::string text = engine_error_text(ctx, e);
    JS_FreeValue(ctx, e);
    return failure(kEngine, "the script engine could not start: " + text);
  };
  bool has_ctx = job.contains("ctx") && job["ctx"].is_string();
  std::string c = has_ctx ? job["ctx"].get<std::string>() : std::string();
  std::string map = job.value("map", std::string("{}"));
  // The maps are compared as text, so the same entries in another order do not match.
  if (g_primed_map && *g_primed_map == map) {
    // The prelude ran ahead with this map: only the context is new.
    JSValue text = has_ctx ? JS_NewStringLen(ctx, c.data(), c.size()) : JS_UNDEFINED;
    JSValue set = JS_Call(ctx, g_set_context, JS_UNDEFINED, 1, &text);
    JS_FreeValue(ctx, text);
    if (JS_IsException(set)) return setup_failed(JS_GetException(ctx));
    JS_FreeValue(ctx, set);
    JS_FreeValue(ctx, global);
  } else {
    // The prelude has already run in this context with a different map, so the job ends as an
    // engine failure.
    if (g_primed_map) return setup_failed(JS_NewString(ctx, "the worker was prepared for other functions"));
    // Without a primed prelude the context string goes in as a global, which has to be set before
    // the prelude runs.
    if (has_ctx && JS_SetPropertyStr(ctx, global, "__orvane_ctx", JS_NewStringLen(ctx, c.data(), c.size())) < 0)
      return setup_failed(JS_GetException(ctx));
    JSValue done = run_prelude(ctx, global, map);
    if (JS_IsException(done)) return setup_failed(JS_GetException(ctx));
    // The returned setter is not needed, because the context was set above.
    JS_FreeValue(ctx, done);
    JS_FreeValue(ctx, global);
  }

  // The line feed ends a trailing // comment in the script, which would otherwise swallow the
  // closing brace. None is added in front, so line numbers in errors match the script's own.
  std::string wrapped = "(async () => {" + job.value("script", std::string()) + "\n})()";
  JSValue promise = JS_Eval(ctx, wrapped.data(), wrapped.size(), "script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  if (JS_IsException(promise)) return caught(ctx);

  Result r;
  for (;;) {
    int state = JS_PromiseState(ctx, promise);
    if (state == JS_PROMISE_FULFILLED || state == JS_PROMISE_REJECTED) {
      JSValue v = JS_PromiseResult(ctx, promise);
      r = state == JS_PROMISE_FULFILLED ? fulfilled(ctx, v) : rejected(ctx, v);
      JS_FreeValue(ctx, v);
      break;
    }
    // A negative state means that the evaluated value is not a promise.
    if (state < 0) {
      r = failure(kException, "the script result was not valid JSON");
      break;
    }
    // Once interrupted no more jobs run: a handler could catch the interrupt's rejection.
    JSContext* job_ctx = nullptr;
    // One job runs per turn and the promise is tested after each, so jobs still queued when it
    // settles are not run.
    int ran = g_run.interrupted ? 0 : JS_ExecutePendingJob(g_rt, &job_ctx);
    // A job that throws does not end the run; the script's own promise decides the result.
    if (ran < 0) JS_FreeValue(ctx, JS_GetException(job_ctx ? job_ctx : ctx));
    // Host calls finish before they return, so with no job queued nothing is left that could
    // settle the promise.
    if (ran == 0) {
      r = g_run.interrupted ? stopped() : failure(kStalled, kStallText);
      break;
    }
  }
  JS_FreeValue(ctx, promise);
  return r;
}

void send_outcome(Result r) {
  Json out = {{"t", "done"}, {"ok", r.ok}, {"calls", g_run.calls}, {"dropped", g_run.logs.dropped()}};
  if (r.ok) {
    if (sb::char_count(r.value) > kResultChars) {
      // The cut falls at a character count inside JSON text, so the shortened value may not parse;
      // the cut flag tells the reader so.
      out["value"] = std::string(sb::first_chars(r.value, kResultChars));
      out["cut"] = true;
    } else {
      out["value"] = r.value;
    }
  } else {
    out["kind"] = r.kind;
    out["text"] = r.text;
  }
  send(out);
}

void check(const Json& job) {
  // 32 MiB and 2 s: compiling is all it does.
  JS_SetMemoryLimit(g_rt, 32u << 20);
  JS_SetMaxStackSize(g_rt, 1u << 20);
  g_run.deadline_ns = now_ns() + 2'000'000'000;
  // Unlike the wrapper in body there is no trailing call, and the code is only compiled, so
  // nothing of the script runs.
  std::string wrapped = "(async () => {" + job.value("script", std::string()) + "\n})";
  JSValue fn = JS_Eval(g_ctx, wrapped.data(), wrapped.size(), "script",
                       JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT | JS_EVAL_FLAG_COMPILE_ONLY);
  // A frame without an error field means that the script compiled.
  Json out = {{"t", "syntax"}};
  if (JS_IsException(fn)) {
    JSValue e = JS_GetException(g_ctx);
    if (JS_IsObject(e)) {
      bool named = false;
      std::string name = string_prop(g_ctx, e, "name", &named);
      std::string text = (named ? name : "Error") + ": " + string_prop(g_ctx, e, "message");
      JSValue line = JS_GetPropertyStr(g_ctx, e, "lineNumber");
      if (JS_VALUE_GET_TAG(line) == JS_TAG_INT) text += " (line " + std::to_string(JS_VALUE_GET_INT(line)) + ")";
      JS_FreeValue(g_ctx, line);
      out["error"] = text;
    } else {
      out["error"] = text_of(g_ctx, e);
    }
    JS_FreeValue(g_ctx, e);
  } else {
    JS_FreeValue(g_ctx, fn);
  }
  send(out);
}

}  // namespace

// Failure leaves the runtime as it is, since main then exits with code 4.
bool warm_up() {
  g_rt = JS_NewRuntime2(&kAlloc, nullptr);
  if (!g_rt) return false;
  JS_SetInterruptHandler(g_rt, on_interrupt, nullptr);
  g_ctx = JS_NewContext(g_rt);
  if (!g_ctx) return false;
  JSValue global = JS_GetGlobalObject(g_ctx);
  bool ok =
      define(g_ctx, global, "__orvane_call", host_call, 2) && define(g_ctx, global, "__orvane_test", host_test, 2) &&
      define(g_ctx, global, "__orvane_help", host_help, 1) && define(g_ctx, global, "__orvane_sleep", host_sleep, 1) &&
      define(g_ctx, global, "__orvane_log", host_log, 2);
#ifdef ORVANE_SANDBOX_PROBE
  ok = ok && define(g_ctx, global, "__probe_open", probe_open, 1);
#endif
  JS_FreeValue(g_ctx, global);
  if (!ok) return false;
  JSValue fn = JS_ReadObject(g_ctx, orvane_prelude, orvane_prelude_size, JS_READ_OBJ_BYTECODE);
  if (JS_IsException(fn)) return false;
  // JS_EvalFunction takes ownership of fn, so only its result is kept.
  g_prelude = JS_EvalFunction(g_ctx, fn);
  return !JS_IsException(g_prelude);
}

bool prime(const Json& message) {
  std::string map = message.value("map", std::string("{}"));
  JSValue global = JS_GetGlobalObject(g_ctx);
  JSValue set = run_prelude(g_ctx, global, map);
  JS_FreeValue(g_ctx, global);
  if (JS_IsException(set)) {
    JS_FreeValue(g_ctx, JS_GetException(g_ctx));
    return false;
  }
  // The reference from run_prelude is kept for the rest of the process, so it is not freed.
  g_set_context = set;
  // Set only after success, because body takes a present map as proof that the prelude has run.
  g_primed_map = map;
  return true;
}

void serve(const Json& job) {
  std::string t = job.value("t", "");
  if (t == "check") return check(job);
  // Any other type gets no answer, and main exits afterwards.
  if (t != "job") return;
  g_run.memory = job.value("memory", uint64_t(64u << 20));
  g_run.timeout_ms = job.value("timeoutMs", uint64_t(30000));
  g_run.max_calls = job.value("maxCalls", uint64_t(200));
  g_run.max_sleep_ms = job.value("sleepMs", uint64_t(10000));
  g_run.logs = sb::LogStore(sb::LogLimits{job.value("maxLines", uint64_t(100)), job.value("lineChars", uint64_t(500)),
                                          job.value("logChars", uint64_t(8000))});
  // The time starts here, so warm-up and priming do not use it up. 30000 ms becomes 30,000,000,000
  // ns.
  g_run.deadline_ns = now_ns() + int64_t(g_run.timeout_ms) * 1'000'000;
  // What warm-up and priming have allocated already counts towards this limit.
  JS_SetMemoryLimit(g_rt, g_run.memory);
  JS_SetMaxStackSize(g_rt, job.value("stack", uint64_t(1u << 20)));
  send_outcome(finish(body(job)));
}

}  // namespace worker
