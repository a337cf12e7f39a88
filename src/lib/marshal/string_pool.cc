#include "marshal/string_pool.h"

#include <cstdint>
#include <cstdlib>

#include "korvothread/korvothread.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_STRING_POOL_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_STRING_POOL_DIRECT 1
#endif
#endif

namespace korvo {

#ifdef KORVO_STRING_POOL_DIRECT

char* stringPoolAlloc(std::size_t n) { return static_cast<char*>(std::malloc(n ? n : 1)); }

void stringPoolFree(char* p) { std::free(p); }

#else

namespace {

// A block is its header followed by the caller's octets. The header holds
// the class while the block is in use and the link of its list while free.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kStep = 16;
constexpr unsigned int kClasses = 16;  // class c: blocks of (c + 1) * 16 octets
constexpr std::uint64_t kDirect = kClasses;  // header of a block of the C library
// Octets of free blocks one thread keeps, over all classes, and the shared
// lists keep, before they give blocks on.
constexpr std::size_t kThreadBudget = 1024 * 1024;
constexpr std::size_t kSharedBudget = 8 * 1024 * 1024;
// Blocks a thread takes from a shared list at once.
constexpr unsigned int kRefill = 64;

static_assert(kHeader >= sizeof(void*) && kHeader >= sizeof(std::uint64_t), "a header holds a link or a class");

struct FreeBlock {
  FreeBlock* next;
};

constexpr std::size_t blockSize(unsigned int c) { return (c + 1) * kStep; }

// The calling thread's lists: plain data, so that reaching them needs no
// guard of a dynamic initialiser.
struct ThreadLists {
  FreeBlock* head[kClasses];
  unsigned int count[kClasses];
  std::size_t bytes;
  bool flushArmed;  // the thread-exit flush is registered
  bool gone;        // the thread is ending: frees go to the shared lists
};

thread_local ThreadLists tl_lists;

struct SharedLists {
  korvo_mutex lock;
  FreeBlock* head[kClasses] = {};
  unsigned int count[kClasses] = {};
  std::size_t bytes = 0;
};

// Never destroyed: strings are freed during static destruction too.
SharedLists& shared() {
  static SharedLists* s = new SharedLists;
  return *s;
}

// Puts a chain of count blocks of class c (first .. last) on the shared
// list, handing to the C library what the budget has no room for.
[[gnu::noinline]] void giveShared(unsigned int c, FreeBlock* first, FreeBlock* last, unsigned int count) {
  SharedLists& s = shared();
  korvo_mutex_lock guard(s.lock);
  const std::size_t size = blockSize(c);
  while (first && s.bytes + size * count > kSharedBudget) {
    FreeBlock* b = first;
    first = first->next;
    --count;
    std::free(b);
  }
  if (!first) return;
  last->next = s.head[c];
  s.head[c] = first;
  s.count[c] += count;
  s.bytes += size * count;
}

// Moves the thread's lists to the shared ones when the thread ends.
struct ThreadFlush {
  ~ThreadFlush() {
    ThreadLists& t = tl_lists;
    t.gone = true;
    for (unsigned int c = 0; c < kClasses; ++c) {
      FreeBlock* first = t.head[c];
      if (!first) continue;
      FreeBlock* last = first;
      while (last->next) last = last->next;
      giveShared(c, first, last, t.count[c]);
      t.head[c] = nullptr;
      t.count[c] = 0;
    }
    t.bytes = 0;
  }
  bool armed = false;
};

thread_local ThreadFlush tl_flush;

void* withHeader(FreeBlock* b, std::uint64_t c) {
  *reinterpret_cast<std::uint64_t*>(b) = c;
  return reinterpret_cast<char*>(b) + kHeader;
}

// The empty-list path of stringPoolAlloc: a batch from the shared list, or a
// new block of the C library. Kept out of line so that the common path
// needs no saved registers.
[[gnu::noinline, gnu::cold]] char* refill(unsigned int c) {
  ThreadLists& t = tl_lists;
  if (!t.flushArmed && !t.gone) {
    tl_flush.armed = true;
    t.flushArmed = true;
  }
  FreeBlock* got = nullptr;
  unsigned int n = 0;
  {
    SharedLists& s = shared();
    korvo_mutex_lock guard(s.lock);
    FreeBlock* b = s.head[c];
    if (b) {
      got = b;
      n = 1;
      while (n < kRefill && b->next) {
        b = b->next;
        ++n;
      }
      s.head[c] = b->next;
      b->next = nullptr;
      s.count[c] -= n;
      s.bytes -= blockSize(c) * n;
    }
  }
  if (!got) {
    void* fresh = std::malloc(blockSize(c));
    return fresh ? static_cast<char*>(withHeader(static_cast<FreeBlock*>(fresh), c)) : nullptr;
  }
  FreeBlock* first = got;
  if (n > 1 && !t.gone) {
    t.head[c] = first->next;
    t.count[c] = n - 1;
    t.bytes += blockSize(c) * (n - 1);
  } else if (n > 1) {
    FreeBlock* last = first->next;
    while (last->next) last = last->next;
    giveShared(c, first->next, last, n - 1);
  }
  return static_cast<char*>(withHeader(first, c));
}

// The full-budget path of stringPoolFree: half of class c's list (block b
// included) moves to the shared list.
[[gnu::noinline, gnu::cold]] void spill(unsigned int c, FreeBlock* b) {
  ThreadLists& t = tl_lists;
  b->next = t.head[c];
  const unsigned int keep = (t.count[c] + 1) / 2;
  const unsigned int move = t.count[c] + 1 - keep;
  FreeBlock* last = b;
  for (unsigned int i = 1; i < move; ++i) last = last->next;
  t.head[c] = last->next;
  t.count[c] = keep;
  t.bytes -= blockSize(c) * (move - 1);
  giveShared(c, b, last, move);
}

}  // namespace

char* stringPoolAlloc(std::size_t n) {
  if (n > blockSize(kClasses - 1) - kHeader) {
    if (n > SIZE_MAX - kHeader) return nullptr;
    void* p = std::malloc(n + kHeader);
    return p ? static_cast<char*>(withHeader(static_cast<FreeBlock*>(p), kDirect)) : nullptr;
  }
  const unsigned int c = static_cast<unsigned int>((n + kHeader - 1) / kStep);
  ThreadLists& t = tl_lists;
  FreeBlock* b = t.head[c];
  if (!b) return refill(c);
  t.head[c] = b->next;
  --t.count[c];
  t.bytes -= blockSize(c);
  return static_cast<char*>(withHeader(b, c));
}

void stringPoolFree(char* p) {
  if (!p) return;
  FreeBlock* b = reinterpret_cast<FreeBlock*>(p - kHeader);
  const std::uint64_t c = *reinterpret_cast<const std::uint64_t*>(b);
  if (c >= kDirect) {
    std::free(b);
    return;
  }
  const unsigned int k = static_cast<unsigned int>(c);
  ThreadLists& t = tl_lists;
  if (t.gone) {
    b->next = nullptr;
    giveShared(k, b, b, 1);
    return;
  }
  if (t.bytes + blockSize(k) > kThreadBudget) {
    spill(k, b);
    return;
  }
  b->next = t.head[k];
  t.head[k] = b;
  ++t.count[k];
  t.bytes += blockSize(k);
}

#endif

}  // namespace korvo
