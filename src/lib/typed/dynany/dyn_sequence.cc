// CORBA::DynSequence and CORBA::DynArray: elements by position, and the
// length of a sequence.
#include <memory>

#include "korvoORB/dynany.h"
#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"

namespace CORBA {

namespace {

// Every element's value. An element neither in the buffer nor held by a
// child is unset: there are then too few children for the unbuffered tail,
// which is found before a sequence of the full length is allocated.
AnySeq* elementsOf(dynAnyP* n) {
  // The walk below moves the node's current position, so the caller's position is saved here and
  // put back on both the normal and the failing way out. A negative position is not restored.
  const Long saved = n->cur();
  const ULong total = n->total();
  // lastWritten() is an index, so adding 1 turns it into a count. With lastWritten() 2 and a total
  // of 5, buffered is 3 and children 3 and 4 must both be held; if child 3 is nil, 3 + 0 < 5
  // throws TypeMismatch.
  const ULong buffered = static_cast<ULong>(n->lastWritten() + 1);
  ULong held = 0;
  for (ULong i = buffered; i < total; ++i) {
    if (n->child(i)->NP_is_nil()) break;
    ++held;
  }
  std::unique_ptr<AnySeq> seq;
  try {
    if (buffered + held < total) throw DynAny::TypeMismatch();
    // The unique_ptr frees the half-filled sequence if a later componentToAny() throws; release()
    // hands it to the caller.
    seq.reset(new AnySeq(total));
    seq->length(total);
    n->rewindComponent();
    for (ULong i = 0; i < total; ++i) {
      n->componentToAny((*seq)[i]);
      n->nextComponent();
    }
  } catch (...) {
    if (saved >= 0) n->seekComponent(static_cast<ULong>(saved));
    throw;
  }
  if (saved >= 0) n->seekComponent(static_cast<ULong>(saved));
  return seq.release();
}

// The caller must already have made the component count equal value.length(). A CORBA exception
// from an element becomes InvalidSeq, and the elements stored before it are not rolled back here.
void storeElements(dynAnyP* n, const AnySeq& value, Long saved) {
  try {
    n->rewindComponent();
    for (ULong i = 0; i < value.length(); ++i) {
      n->componentFromAny(value[i]);
      n->nextComponent();
    }
  } catch (const Exception&) {
    if (saved >= 0) n->seekComponent(static_cast<ULong>(saved));
    throw DynAny::InvalidSeq();
  }
  if (saved >= 0) n->seekComponent(static_cast<ULong>(saved));
}

}  // namespace

ULong DynSequence::length() {
  dynAnyTreeLock tree;
  return NP_pd()->total();
}

void DynSequence::length(ULong n) {
  dynAnyTreeLock tree;
  // A bound of 0 means no limit. A bound of 4 accepts 4 and refuses 5, before the node is touched.
  const ULong bound = NP_pd()->tcode()->length();
  if (bound != 0 && bound < n) throw BAD_PARAM(0, COMPLETED_NO);
  NP_pd()->totalComponent(n);
}

AnySeq* DynSequence::get_elements() {
  dynAnyTreeLock tree;
  return elementsOf(NP_pd());
}

void DynSequence::set_elements(const AnySeq& value) {
  dynAnyTreeLock tree;
  dynAnyP* n = NP_pd();
  const Long saved = n->cur();
  const ULong bound = n->tcode()->length();
  if (bound != 0 && bound < value.length()) throw InvalidSeq();
  n->totalComponent(value.length());
  // The old position may lie past the new end: position 5 with 3 new elements is passed as -1, so
  // no seek is made, while position 2 is restored.
  storeElements(n, value, saved < static_cast<Long>(value.length()) ? saved : -1);
}

DynSequence_ptr DynSequence::_duplicate(DynSequence_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  DynAny::_duplicate(p);
  return p;
}

DynSequence_ptr DynSequence::_narrow(DynAny_ptr p) {
  if (!p || p->NP_is_nil() || p->NP_nodetype() != dt_seq) return _nil();
  return _duplicate(static_cast<DynSequence_ptr>(p));
}

AnySeq* DynArray::get_elements() {
  dynAnyTreeLock tree;
  return elementsOf(NP_pd());
}

void DynArray::set_elements(const AnySeq& value) {
  dynAnyTreeLock tree;
  dynAnyP* n = NP_pd();
  // An array cannot be resized to fit the value, so another length is refused before an element is
  // stored.
  if (value.length() != n->total()) throw InvalidSeq();
  storeElements(n, value, n->cur());
}

DynArray_ptr DynArray::_duplicate(DynArray_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  DynAny::_duplicate(p);
  return p;
}

DynArray_ptr DynArray::_narrow(DynAny_ptr p) {
  if (!p || p->NP_is_nil() || p->NP_nodetype() != dt_array) return _nil();
  return _duplicate(static_cast<DynArray_ptr>(p));
}

}  // namespace CORBA
