#include "platform/process.h"

#include <pthread.h>

namespace platform {

void RunInForkedChildren(void (*handler)()) { pthread_atfork(nullptr, nullptr, handler); }

// libtessel.so is linked with -z nodelete: dlclose never unmaps it.
void KeepModuleLoaded() {}

}  // namespace platform
