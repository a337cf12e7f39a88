// bench_malloc_count: a preloadable library (LD_PRELOAD) that counts heap
// allocations made through malloc, calloc, realloc and the aligned
// allocators (operator new reaches malloc) and forwards them to the C
// library. bench_heap_allocations() gives the count; benchmark programs find
// it with dlsym, so they run unchanged without the library. The counter is
// one relaxed atomic: no lock, safe from any thread.
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<unsigned long long> allocations{0};
inline void count() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long long bench_heap_allocations() {
  return allocations.load(std::memory_order_relaxed);
}

void* malloc(std::size_t n) {
  count();
  return __libc_malloc(n);
}

void* calloc(std::size_t k, std::size_t n) {
  count();
  return __libc_calloc(k, n);
}

void* realloc(void* p, std::size_t n) {
  count();
  return __libc_realloc(p, n);
}

void* memalign(std::size_t a, std::size_t n) {
  count();
  return __libc_memalign(a, n);
}

void* aligned_alloc(std::size_t a, std::size_t n) {
  count();
  return __libc_memalign(a, n);
}

int posix_memalign(void** out, std::size_t a, std::size_t n) {
  if (a < sizeof(void*) || (a & (a - 1)) != 0) return EINVAL;
  count();
  void* p = __libc_memalign(a, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
