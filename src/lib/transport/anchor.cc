#include "transport/anchor.h"

#include "korvoORB/rope.h"

Anchor::Anchor() : pd_head(nullptr) {}

Anchor::~Anchor() {
  korvo_mutex_lock guard(pd_lock);
  // Ropes outliving their factory must not reach back into a dead list.
  while (Rope* r = pd_head) {
    pd_head = r->pd_next;
    r->pd_next = nullptr;
    r->pd_anchor = nullptr;
  }
}
