// The registry of ForkRenewal: every living one, renewed in the child of each fork.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

struct Renewals {
    std::mutex mutex;
    std::vector<const ForkRenewal*> living;
};

void RenewInForkedChild();

// Never destroyed: objects that live to the end of the process unregister late.
Renewals& Registry() {
    static Renewals* registry = [] {
        RunInForkedChildren(&RenewInForkedChild);
        return new Renewals;
    }();
    return *registry;
}

// The child has one thread: the registry's own lock first, then every owner's.
void RenewInForkedChild() {
    Renewals& registry = Registry();
    RenewInPlace(registry.mutex);
    for (const ForkRenewal* renewal : registry.living) renewal->Renew();
}

}  // namespace

ForkRenewal::ForkRenewal(std::function<void()> renew) : renew_(std::move(renew)) {
    Renewals& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.living.push_back(this);
}

ForkRenewal::~ForkRenewal() {
    Renewals& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.living.erase(std::remove(registry.living.begin(), registry.living.end(), this),
                          registry.living.end());
}

}  // namespace platform
