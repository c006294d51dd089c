#pragma once
// gumbo behind an arena and a guard. Debian's gumbo is built with its
// internal checks (assert) on, and a few malformed pages trip one; inside
// `parse_in` a failed check ends that parse instead of the process.
#include <gumbo.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

// The C library's assertion hook (declared by <assert.h> only without NDEBUG).
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept;

namespace vitrin::html {

// gumbo's memory for one parse. Small blocks come from chunks and go back to
// free lists by size; large ones are malloc'd and listed. Everything is
// released at once with the document, so the tree is never walked to free it.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (auto [c, size] : chunks_) give_back_chunk(c, size);
    while (large_) {
      Large* next = large_->next;
      std::free(large_);
      large_ = next;
    }
  }

  static void* allocate(void* self, size_t size) { return static_cast<Arena*>(self)->get(size); }
  static void deallocate(void* self, void* block) { static_cast<Arena*>(self)->put(block); }
  // A NUL-terminated copy of `s` that lives as long as the arena.
  char* copy(std::string_view s) {
    auto* c = static_cast<char*>(get(s.size() + 1));
    if (!c) std::abort();
    std::memcpy(c, s.data(), s.size());
    c[s.size()] = '\0';
    return c;
  }

 private:
  static constexpr size_t kAlign = 16;
  static constexpr size_t kClasses = 256;  // blocks up to 4 KiB
  static constexpr size_t kLargeFlag = 1;
  // The size sits in the last word before the block.
  struct alignas(kAlign) Small {
    size_t pad;
    size_t size;  // rounded, kLargeFlag clear
  };
  struct alignas(kAlign) Large {
    Large* prev;
    Large* next;
    size_t pad;
    size_t size;  // kLargeFlag set
  };
  static_assert(sizeof(Small) == 16 && sizeof(Large) == 32);
  struct FreeBlock {
    FreeBlock* next;
  };

  void* get(size_t size) {
    size_t rounded = size == 0 ? kAlign : (size + kAlign - 1) / kAlign * kAlign;
    size_t cls = rounded / kAlign;
    if (cls >= kClasses) {
      auto* l = static_cast<Large*>(std::malloc(sizeof(Large) + rounded));
      if (!l) return nullptr;
      l->size = rounded | kLargeFlag;
      l->prev = nullptr;
      l->next = large_;
      if (large_) large_->prev = l;
      large_ = l;
      return l + 1;
    }
    if (FreeBlock* f = free_[cls]) {
      free_[cls] = f->next;
      return f;
    }
    size_t need = sizeof(Small) + rounded;
    if (left_ < need) {
      size_t chunk = next_chunk_;
      if (next_chunk_ < (size_t{4} << 20)) next_chunk_ *= 2;
      char* c = take_chunk(chunk);
      if (!c) return nullptr;
      chunks_.emplace_back(c, chunk);
      cur_ = c;
      left_ = chunk;
    }
    auto* s = reinterpret_cast<Small*>(cur_);
    s->size = rounded;
    cur_ += need;
    left_ -= need;
    return s + 1;
  }

  void put(void* block) {
    if (!block) return;
    size_t size = *reinterpret_cast<size_t*>(static_cast<char*>(block) - sizeof(size_t));
    if (size & kLargeFlag) {
      Large* l = static_cast<Large*>(block) - 1;
      if (l->prev)
        l->prev->next = l->next;
      else
        large_ = l->next;
      if (l->next) l->next->prev = l->prev;
      std::free(l);
      return;
    }
    auto* f = static_cast<FreeBlock*>(block);
    f->next = free_[size / kAlign];
    free_[size / kAlign] = f;
  }

  // Chunks of a thread's last documents are kept for its next ones (up to a
  // few MiB): fresh pages from the system cost more than the parse of a
  // small page.
  static char* take_chunk(size_t size);
  static void give_back_chunk(char* chunk, size_t size);

  std::vector<std::pair<char*, size_t>> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_ = 64 * 1024;
  FreeBlock* free_[kClasses] = {};
  Large* large_ = nullptr;
};

// The children of a document, element or template node; null for the rest.
inline const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  return nullptr;
}

// Runs fn(context); false when an assertion of the C library failed inside it.
bool run_guarded(void (*fn)(void*), void* context);

// Parses `text` with `options`, taking every block from `arena`. Null when
// one of gumbo's internal checks failed; the partial tree stays in `arena`.
GumboOutput* parse_in(Arena& arena, GumboOptions options, std::string_view text);

}  // namespace vitrin::html
