#include "korvoORB/proxy_factory.h"

#include <cstring>

#include "korvothread/korvothread.h"

proxyObjectFactory* proxyObjectFactory::proxyStubs = nullptr;

namespace {

// Serialises changes of the list (factories of several libraries being
// initialised at once); readers walk it without the lock.
korvo_mutex& registryLock() {
  static korvo_mutex* m = new korvo_mutex;
  return *m;
}

}  // namespace

proxyObjectFactory::proxyObjectFactory() {
  korvo_mutex_lock guard(registryLock());
  pd_next = proxyStubs;
  proxyStubs = this;
}

proxyObjectFactory::~proxyObjectFactory() {
  korvo_mutex_lock guard(registryLock());
  for (proxyObjectFactory** link = &proxyStubs; *link; link = &(*link)->pd_next) {
    if (*link == this) {
      *link = pd_next;
      break;
    }
  }
}

namespace korvo {

proxyObjectFactory* findProxyFactory(const char* repoId) {
  if (!repoId) return nullptr;
  proxyObjectFactory_iterator it;
  while (proxyObjectFactory* f = it()) {
    if (std::strcmp(f->irRepoId(), repoId) == 0) return f;
  }
  return nullptr;
}

}  // namespace korvo
