/*
 * Publishes one process-wide adapter pointer, null until set; release and acquire make writes
 * preceding the store visible to readers that obtain it.
 */
#include "objects/adapter_key.h"

#include <atomic>

namespace {
std::atomic<korvo::keyedAdapter*> theAdapter{nullptr};
}  // namespace

namespace korvo {

void setKeyedAdapter(keyedAdapter* adapter) { theAdapter.store(adapter, std::memory_order_release); }

keyedAdapter* getKeyedAdapter() { return theAdapter.load(std::memory_order_acquire); }

}  // namespace korvo
