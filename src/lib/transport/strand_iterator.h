// Strand_iterator: the walk over the strands of a rope that deletes the idle
// dying ones on the way. Internal to the library: the ropes, the transports
// and the scavenger walk their strands with it.
#ifndef KORVO_TRANSPORT_STRAND_ITERATOR_H
#define KORVO_TRANSPORT_STRAND_ITERATOR_H

#include "korvoORB/basetypes.h"
#include "korvoORB/strand.h"

// Walks the strands of a rope, holding the rope lock for its whole life
// unless the caller holds it already. Idle dying strands met on the way are
// deleted. The caller must not delete the strand last returned while it goes
// on iterating; marking it dying is enough, a later pass collects it.
class Strand_iterator {
 public:
  Strand_iterator(const Rope* r, CORBA::Boolean held = 0);
  ~Strand_iterator();
  Strand_iterator(const Strand_iterator&) = delete;
  Strand_iterator& operator=(const Strand_iterator&) = delete;

  Strand* operator()();

 private:
  const Rope* pd_rope;
  Strand* pd_last;
  CORBA::Boolean pd_held;
  bool pd_started;
};

#endif  // KORVO_TRANSPORT_STRAND_ITERATOR_H
