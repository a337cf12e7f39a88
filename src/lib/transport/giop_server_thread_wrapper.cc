#include "korvoORB/giop_server_thread_wrapper.h"

#include <utility>

#include "korvothread/korvothread.h"

namespace korvoORB {

namespace {

struct wrapperState {
  korvo_mutex lock;
  std::shared_ptr<giopServerThreadWrapper> current;
};

// Never destroyed: detached workers may still look the wrapper up while the
// process exits.
wrapperState& state() {
  static wrapperState* s = new wrapperState;
  return *s;
}

}  // namespace

void giopServerThreadWrapper::run(void (*fn)(void*), void* arg) { fn(arg); }

giopServerThreadWrapper::~giopServerThreadWrapper() = default;

void giopServerThreadWrapper::setGiopServerThreadWrapper(giopServerThreadWrapper* w) {
  if (!w) return;
  std::shared_ptr<giopServerThreadWrapper> replacement(w);
  wrapperState& s = state();
  korvo_mutex_lock guard(s.lock);
  // The previous wrapper goes with its last user, outside this lock for
  // threads that still hold it.
  std::swap(s.current, replacement);
}

std::shared_ptr<giopServerThreadWrapper> giopServerThreadWrapper::acquire() {
  wrapperState& s = state();
  korvo_mutex_lock guard(s.lock);
  if (!s.current) s.current = std::make_shared<giopServerThreadWrapper>();
  return s.current;
}

giopServerThreadWrapper* giopServerThreadWrapper::getGiopServerThreadWrapper() { return acquire().get(); }

}  // namespace korvoORB
