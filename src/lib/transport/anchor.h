// Anchor: the list of the ropes that one rope factory owns.
//
// The factory owns the anchor; the list owns nothing by itself. Ropes link
// themselves in when constructed and out when destroyed; unused ropes are
// deleted by Rope_iterator. The anchor lock (pd_lock) guards the list and the
// reference count of every rope on it. It may be held while a rope lock is
// taken, never the other way round.
#ifndef KORVO_TRANSPORT_ANCHOR_H
#define KORVO_TRANSPORT_ANCHOR_H

#include "korvothread/korvothread.h"

class Rope;

class Anchor {
 public:
  Anchor();
  // Ropes still linked are detached (they no longer point at this anchor),
  // not deleted.
  ~Anchor();
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  // Taken by Rope_iterator, also on a const anchor: locking is not a change
  // of the list.
  mutable korvo_mutex pd_lock;

 private:
  friend class Rope;
  friend class Rope_iterator;

  Rope* pd_head;
};

#endif  // KORVO_TRANSPORT_ANCHOR_H
