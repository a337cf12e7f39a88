/*
 * Keeps factories and factory types on singly linked lists threaded through each element's own
 * pd_next, so linking allocates nothing. Types link themselves in on construction and out on
 * destruction, under one mutex. Factories are inserted and removed explicitly between the list's
 * lock() and unlock(), which an iterator spans for its whole life.
 */
#include "transport/rope_factory.h"

#include "korvothread/korvothread.h"
#include "transport/rope_iterator.h"

ropeFactoryType* ropeFactoryTypeList = nullptr;
ropeFactoryList outgoingRopeFactories;

namespace {

// Serialises changes of ropeFactoryTypeList (types made by two factory
// constructors at once); readers walk the list without it once
// initialisation is over.
korvo_mutex& typeListLock() {
  // Constructed on first use, so a type made during another file's static initialisation finds it
  // ready.
  static korvo_mutex m;
  return m;
}

}  // namespace

Rope_iterator::Rope_iterator(ropeFactory* f) : Rope_iterator(f->anchor()) {}

ropeFactory::ropeFactory() : pd_next(nullptr) {}

ropeFactory::~ropeFactory() = default;

ropeFactoryType::ropeFactoryType() {
  korvo_mutex_lock guard(typeListLock());
  pd_next = ropeFactoryTypeList;
  ropeFactoryTypeList = this;
}

CORBA::Boolean ropeFactoryType::componentsAt(const IOP::TaggedProfile&, std::size_t&) { return 0; }

ropeFactoryType::~ropeFactoryType() {
  korvo_mutex_lock guard(typeListLock());
  // link addresses the pointer leading to the current type, so unlinking the head needs no special
  // case.
  for (ropeFactoryType** link = &ropeFactoryTypeList; *link; link = &(*link)->pd_next) {
    if (*link == this) {
      *link = pd_next;
      break;
    }
  }
}

ropeFactoryList::~ropeFactoryList() = default;

void ropeFactoryList::insert(ropeFactory* f) {
  lock();
  f->pd_next = pd_head;
  pd_head = f;
  unlock();
}

void ropeFactoryList::remove(ropeFactory* f) {
  lock();
  for (ropeFactory** link = &pd_head; *link; link = &(*link)->pd_next) {
    if (*link == f) {
      *link = f->pd_next;
      f->pd_next = nullptr;
      break;
    }
  }
  unlock();
}

ropeFactory_iterator::ropeFactory_iterator(ropeFactoryList* l) : pd_list(l) {
  pd_list->lock();
  pd_next = pd_list->pd_head;
}

ropeFactory_iterator::~ropeFactory_iterator() { pd_list->unlock(); }

ropeFactory* ropeFactory_iterator::operator()() {
  ropeFactory* f = pd_next;
  // Advances before f is handed out, so the next call does not read f's link; at the end pd_next
  // stays null and further calls return null again.
  if (f) pd_next = f->pd_next;
  return f;
}
