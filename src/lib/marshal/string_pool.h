// The storage behind CORBA::string_alloc and CORBA::string_free: blocks in
// size classes of 16 octets up to 256, recycled through a free list per
// thread and class, so that the strings a call unmarshals, copies and frees
// cost no trip through the C library's allocator once the lists are warm.
//
// Every block carries an 8-octet header in front of the string that names its
// class, so a block may be freed by any thread: it joins the freeing thread's
// list. A thread's list of a class holds a bounded number of blocks; past it
// half of them move to a shared list per class (guarded by one mutex), which
// is bounded as well and hands the rest back to the C library. A thread
// that ends moves its lists to the shared ones. Larger strings come from the
// C library directly. Built with a sanitizer, every block comes from the C
// library and goes back to it at once, so that the sanitizer sees each
// string's lifetime.
#ifndef KORVOORB_MARSHAL_STRING_POOL_H
#define KORVOORB_MARSHAL_STRING_POOL_H

#include <cstddef>

namespace korvo {

// A block of at least n octets, or null when memory runs out.
char* stringPoolAlloc(std::size_t n);
// Releases a block of stringPoolAlloc; null is allowed.
void stringPoolFree(char* p);

}  // namespace korvo

#endif  // KORVOORB_MARSHAL_STRING_POOL_H
