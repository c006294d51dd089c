#include "gumbo_parse.h"

#include <csetjmp>
#include <cstdio>
#include <iterator>

extern "C" char* program_invocation_short_name;

namespace vitrin::html {
namespace {

// Set only while this thread runs a guarded call.
thread_local std::jmp_buf* parser_escape = nullptr;

// Chunks kept for this thread's next documents. The list itself has no
// destructor, so a document that goes after the thread's destructors ran
// (a static one, say) still finds it; it then frees its chunks.
constexpr size_t kKeptBytes = size_t{4} << 20;
struct KeptChunks {
  std::pair<char*, size_t> chunks[8];
  size_t count;
  size_t bytes;
  bool closed;
};
thread_local KeptChunks kept;
struct KeptFreer {
  ~KeptFreer() {
    for (size_t k = 0; k < kept.count; ++k) std::free(kept.chunks[k].first);
    kept.count = kept.bytes = 0;
    kept.closed = true;
  }
};
thread_local KeptFreer kept_freer;

}  // namespace

char* Arena::take_chunk(size_t size) {
  for (size_t k = kept.count; k > 0; --k) {
    if (kept.chunks[k - 1].second != size) continue;
    char* c = kept.chunks[k - 1].first;
    kept.chunks[k - 1] = kept.chunks[--kept.count];
    kept.bytes -= size;
    return c;
  }
  return static_cast<char*>(std::malloc(size));
}

void Arena::give_back_chunk(char* chunk, size_t size) {
  (void)&kept_freer;  // registers the freeing at the thread's end
  if (kept.closed || kept.count == std::size(kept.chunks) || kept.bytes + size > kKeptBytes) {
    std::free(chunk);
    return;
  }
  kept.chunks[kept.count++] = {chunk, size};
  kept.bytes += size;
}

bool run_guarded(void (*fn)(void*), void* context) {
  // Nothing with a destructor lives in this frame: the escape jumps back into it.
  std::jmp_buf escape;
  std::jmp_buf* outer = parser_escape;
  if (setjmp(escape) != 0) {
    parser_escape = outer;
    return false;
  }
  parser_escape = &escape;
  fn(context);
  parser_escape = outer;
  return true;
}

namespace {
struct Call {
  GumboOptions* options;
  std::string_view text;
  GumboOutput* out;
};
}  // namespace

GumboOutput* parse_in(Arena& arena, GumboOptions options, std::string_view text) {
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::deallocate;
  options.userdata = &arena;
  Call call{&options, text, nullptr};
  auto parse = [](void* c) {
    auto* call = static_cast<Call*>(c);
    call->out = gumbo_parse_with_options(call->options, call->text.data(), call->text.size());
  };
  if (!run_guarded(parse, &call)) return nullptr;
  return call.out;
}

}  // namespace vitrin::html

// The C library's assertion hook, replaced for the whole program: inside a
// gumbo parse it returns to `run`; anywhere else it reports and aborts as
// the C library does.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept {
  if (std::jmp_buf* escape = vitrin::html::parser_escape) {
    vitrin::html::parser_escape = nullptr;
    std::longjmp(*escape, 1);
  }
  std::fprintf(stderr, "%s: %s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name, file, line,
               function ? function : "", function ? ": " : "", assertion);
  std::fflush(stderr);
  std::abort();
}
