// Rope_iterator: the walk over the ropes of an anchor that deletes the unused
// ones on the way. Internal to the library: the transports, the adapter and
// the scavenger walk their factories' ropes with it.
#ifndef KORVO_TRANSPORT_ROPE_ITERATOR_H
#define KORVO_TRANSPORT_ROPE_ITERATOR_H

#include "korvoORB/rope.h"

class Anchor;
class ropeFactory;

// Holds the anchor lock for its whole life. Each call returns the next rope
// in use, or null at the end. Unused ropes met on the way are deleted with
// their strands; an unused rope whose strands are still in use is skipped
// and left for a later pass. The caller must not delete the rope last
// returned while it goes on iterating.
class Rope_iterator {
 public:
  explicit Rope_iterator(const Anchor* a);
  // The factory's anchor; defined with ropeFactory.
  explicit Rope_iterator(ropeFactory* f);
  ~Rope_iterator();
  Rope_iterator(const Rope_iterator&) = delete;
  Rope_iterator& operator=(const Rope_iterator&) = delete;

  Rope* operator()();

 private:
  const Anchor* pd_anchor;
  Rope* pd_last;
  bool pd_started;
};

#endif  // KORVO_TRANSPORT_ROPE_ITERATOR_H
