/*
 * Runs one script in a separate worker process and serves it until it finishes, fails, times out
 * or is cancelled. A run takes a worker from the shared pool, sends it one job frame, then loops
 * over incoming frames: logs are stored, calls and help requests are answered through the host,
 * and a done frame ends the run. Deadline and stop flag are checked between frames, so a host call
 * that blocks also delays those checks. A worker serves one job and is then retired, whatever the
 * outcome. The syntax check follows the same take, send, read, retire path with a single answer.
 */
#include "devtools/sandbox/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "devtools/sandbox/wire.h"

namespace devtools::sandbox {

namespace {

using base::json::Json;
using std::chrono::milliseconds;

// Time a worker gets to end the script and report it by itself before it is killed; counted from
// the deadline, or from the moment a stop is noticed.
constexpr auto kKillGrace = milliseconds(500);
// Longest wait for a frame before the stop flag is looked at again.
constexpr auto kStopPoll = milliseconds(25);
constexpr std::string_view kDied = "the script stopped unexpectedly";

uint64_t as_ms(std::chrono::nanoseconds d) {
  return uint64_t(std::chrono::duration_cast<milliseconds>(d).count());
}

// A pipe may accept only part of a large frame, so the offset advances by what was written. An
// interrupted write is retried; a zero-byte write counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

bool send(const Workers::Worker& w, const Json& message) {
  return write_all(w.to, frame(base::json::dump(message)));
}

// One worker's frames as they arrive, within a time limit.
class Inbox {
 public:
  explicit Inbox(int fd) : fd_(fd) {}
  enum class Got { message, timeout, dead };
  // The next message, waiting at most until the time given.
  Got next(Clock::time_point until, Json* out) {
    for (;;) {
      // One read can bring several frames, so buffered ones are handed out before the clock or the
      // pipe is consulted. A complete frame is therefore returned even if the time limit has
      // passed meanwhile.
      auto n = reader_.next();
      if (n.error) return Got::dead;
      if (n.payload) {
        auto msg = base::json::parse(*n.payload);
        if (!msg || !msg->is_object()) return Got::dead;
        *out = std::move(*msg);
        return Got::message;
      }
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as a
      // timeout.
      if (left <= 0) return Got::timeout;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, int(left));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return Got::timeout;
      char buf[65536];
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes means the worker's end of the pipe is closed, which is how its exit shows up
      // here.
      if (got <= 0) return Got::dead;
      reader_.feed(std::string_view(buf, size_t(got)));
    }
  }

 private:
  int fd_;
  FrameReader reader_;
};

// A missing key, a negative number or a value of another type reads as 0, so a odd frame cannot
// throw here; callers must not need to tell 0 from absent.
uint64_t count_of(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::string text_of(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The number n pairs the reply with the request that carried it. The value travels as JSON text
// inside a JSON string, so the receiver has to parse it a second time.
Json reply(uint64_t n, const base::Result<Json>& r) {
  Json out = {{"t", "reply"}, {"n", n}, {"ok", r.has_value()}};
  if (r)
    out["value"] = base::json::dump(base::json::sorted(*r));
  else
    out["error"] = r.error();
  return out;
}

// The script's value from the worker's JSON text; a text the desktop's
// reader refuses (nesting over 128 levels, say) becomes the serialization string.
Json value_of(const Json& done, bool* cut) {
  // Repairing the encoding first keeps one bad byte from making the parser refuse the whole
  // result.
  std::string text = well_formed(text_of(done, "value"));
  *cut = done.value("cut", false) == true;
  // A text that was cut is no longer complete JSON, so it is returned as a plain string of at most
  // 20000 characters instead of being parsed.
  if (*cut) return Json(std::string(first_chars(text, 20000)));
  auto v = base::json::parse(text);
  if (!v) return Json("[the result could not be serialized: " + v.error() + "]");
  return std::move(*v);
}

}  // namespace

std::string_view kind_text(Failure kind) {
  switch (kind) {
    case Failure::exception:
      return "exception";
    case Failure::syntax:
      return "syntax";
    case Failure::timeout:
      return "timeout";
    case Failure::memory:
      return "memory";
    case Failure::stalled:
      return "stalled";
    case Failure::cancelled:
      return "cancelled";
    case Failure::engine:
      return "engine";
  }
  return "engine";
}

// Cancellation wins when the stop flag is set, even if the deadline has passed too. The timeout
// text is left empty because the limits are not known here; the run fills it in.
Failed stopped(const std::atomic<bool>& stop) {
  if (stop.load()) return {Failure::cancelled, "the script was stopped by Orvane"};
  return {Failure::timeout, ""};
}

std::string memory_message(const Limits& limits) {
  // Whole mebibytes, rounded down: 67108864 / 1048576 gives 64.
  return "the script ran out of memory (limit " + std::to_string(limits.memory / 1048576) + " MB)";
}

std::string timeout_message(const Limits& limits) {
  return "the script was stopped after " + std::to_string(as_ms(limits.timeout)) + " ms (timeoutMs; max 120000)";
}

// A failed base::Result means the worker could not be started or broke the protocol. A script that
// threw, timed out or was cancelled is a successful Result whose Outcome holds a Failed.
base::Result<Outcome> run_blocking(const std::string& script, const Functions& fns, const Limits& limits, StopFlag stop,
                                   ScriptHost& host) {
  const auto start = Clock::now();
  const auto deadline = start + limits.timeout;
  // A caller without a stop flag gets a private one that stays false, so the loop needs no null
  // checks.
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  base::json::SortedJson map = base::json::SortedJson::object();
  for (const auto& [name, tool] : fns) map[name] = tool;
  // The pool compares this text with what a waiting worker was primed with, so the same functions
  // must give the same text for that worker to be reused.
  std::string map_text = base::json::dump(Json(map));
  auto taken = Workers::shared().take(map_text);
  if (!taken) return base::fail("could not start the script: " + taken.error());
  Workers::Worker w = *taken;

  Json job = {{"t", "job"},
              {"script", script},
              {"map", map_text},
              {"memory", limits.memory},
              {"stack", limits.stack},
              {"maxCalls", limits.max_calls},
              {"maxLines", limits.max_log_lines},
              {"lineChars", limits.max_line_chars},
              {"logChars", limits.max_log_chars},
              {"timeoutMs", as_ms(limits.timeout)},
              {"sleepMs", as_ms(limits.max_sleep)}};
  Json context = host.context();
  if (!context.is_null()) job["ctx"] = base::json::dump(base::json::sorted(context));

  Outcome out;
  LogStore logs({limits.max_log_lines, limits.max_line_chars, limits.max_log_chars});
  uint64_t worker_dropped = 0;
  // Every exit after the worker is taken goes through here, because this is what retires it. Paths
  // that return an error call it for that effect alone and drop the Outcome.
  auto finish = [&](Outcome o) {
    Workers::shared().retire(w);
    o.logs = logs.lines();
    o.logs_dropped = worker_dropped + logs.dropped();
    o.calls = out.calls;
    o.elapsed = Clock::now() - start;
    return o;
  };
  if (!send(w, job)) {
    finish(Outcome{});
    return base::fail(std::string(kDied));
  }

  Inbox inbox(w.from);
  // The worker is told the same timeout in the job, so it normally reports first; the kill covers
  // one that does not answer.
  auto kill_at = deadline + kKillGrace;
  bool signalled = false;
  for (;;) {
    if (!signalled && stop->load()) {
      // The worker's interrupt handler sees the signal; a worker stuck in a
      // builtin is killed half a second later.
      signalled = true;
      ::kill(w.pid, SIGUSR1);
      // The minimum keeps a late stop from extending the run: a stop 100 ms before the deadline
      // gives a kill 400 ms after it is noticed as due, not later than the deadline plus 500 ms.
      kill_at = std::min(kill_at, Clock::now() + kKillGrace);
    }
    if (Clock::now() >= kill_at) {
      Failed f = stopped(*stop);
      if (f.kind == Failure::timeout) f.text = timeout_message(limits);
      return finish(Outcome{.result = f});
    }
    Json msg;
    auto got = inbox.next(std::min(kill_at, Clock::now() + kStopPoll), &msg);
    // Usually just the 25 ms slice running out; the loop goes back to test the stop flag and the
    // kill time.
    if (got == Inbox::Got::timeout) continue;
    if (got == Inbox::Got::dead) {
      finish(Outcome{});
      return base::fail(std::string(kDied));
    }
    std::string t = text_of(msg, "t");
    // The worker sends running totals, and a frame without the field reads as 0, so the maximum
    // keeps the last known total instead of resetting it.
    out.calls = std::max(out.calls, count_of(msg, "calls"));
    worker_dropped = std::max(worker_dropped, count_of(msg, "dropped"));
    uint64_t n = count_of(msg, "n");
    if (t == "log") {
      logs.add_line(text_of(msg, "line"));
    } else if (t == "call" || t == "test") {
      // Arguments that do not parse become an error reply to the script and do not end the run.
      // The deadline is passed on so the host can bound its own work.
      auto args = base::json::parse(text_of(msg, "args"));
      base::Result<Json> r = args ? (t == "call" ? host.call(text_of(msg, "tool"), std::move(*args), deadline)
                                                 : host.test(text_of(msg, "op"), std::move(*args), deadline))
                                  : base::Result<Json>(base::fail("bad arguments: " + args.error()));
      if (!send(w, reply(n, r))) {
        finish(Outcome{});
        return base::fail(std::string(kDied));
      }
    } else if (t == "help") {
      std::string topic = text_of(msg, "topic");
      Json r = {{"t", "reply"},
                {"n", n},
                {"ok", true},
                {"text", host.help(topic.empty() ? std::nullopt : std::optional<std::string>(topic))}};
      send(w, r);
    } else if (t == "done") {
      Outcome o;
      if (msg.value("ok", false) == true) {
        o.result = value_of(msg, &o.cut);
      } else {
        uint64_t kind = count_of(msg, "kind");
        // The number is range-checked before the cast, with engine taken as the highest value;
        // anything above it is treated as a broken worker.
        if (kind > uint64_t(Failure::engine)) {
          finish(Outcome{});
          return base::fail(std::string(kDied));
        }
        o.result = Failed{Failure(kind), well_formed(text_of(msg, "text"))};
      }
      return finish(std::move(o));
    } else {
      finish(Outcome{});
      return base::fail(std::string(kDied));
    }
  }
}

// An empty optional means the script parsed; otherwise the text says what went wrong. No map is
// passed when taking the worker, so a waiting one is accepted whatever it was primed with.
std::optional<std::string> check_syntax(const std::string& script) {
  auto taken = Workers::shared().take();
  if (!taken) return "the script engine could not start: " + taken.error();
  Workers::Worker w = *taken;
  std::optional<std::string> result = "the syntax check did not finish within 2 s";
  if (send(w, {{"t", "check"}, {"script", script}})) {
    Inbox inbox(w.from);
    Json msg;
    auto got = inbox.next(Clock::now() + milliseconds(2000) + kKillGrace, &msg);
    if (got == Inbox::Got::message && text_of(msg, "t") == "syntax") {
      auto it = msg.find("error");
      // A syntax reply without a string under "error" is the success case and clears the preset
      // message.
      result = it != msg.end() && it->is_string() ? std::optional(well_formed(it->get<std::string>())) : std::nullopt;
    } else if (got == Inbox::Got::dead) {
      result = std::string(kDied);
    }
  }
  Workers::shared().retire(w);
  return result;
}

}  // namespace devtools::sandbox
