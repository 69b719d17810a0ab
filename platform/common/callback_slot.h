// An installable callback (debug sink, message box handler) that may be called from any thread.
// Replacing it waits until no other thread still runs the old one, so whoever installed it may
// free what it captured as soon as the replacement returns.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/process.h"

namespace platform {

template <typename Function>
class CallbackSlot {
public:
    // Runs visit(function) with the installed function; false when none is installed. The
    // function runs outside the slot's lock, so it may call into the slot again.
    template <typename Visit>
    bool With(Visit visit) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entry = current_;
            if (!entry) return false;
            ++entry->running;
        }
        struct Leave {
            CallbackSlot& slot;
            Entry& entry;
            ~Leave() {
                --Depth();
                std::lock_guard<std::mutex> lock(slot.mutex_);
                if (--entry.running == 0) slot.idle_.notify_all();
            }
        } leave{*this, *entry};
        ++Depth();
        visit(entry->function);
        return true;
    }

    // An empty function uninstalls.
    void Replace(Function function) {
        std::shared_ptr<Entry> next;
        if (function) next = std::make_shared<Entry>(std::move(function));
        std::unique_lock<std::mutex> lock(mutex_);
        std::shared_ptr<Entry> old = std::move(current_);
        current_ = std::move(next);
        // A callback that replaces itself cannot wait for its own end; it only waits for nothing.
        if (old && Depth() == 0) idle_.wait(lock, [&] { return old->running == 0; });
    }

private:
    struct Entry {
        explicit Entry(Function f) : function(std::move(f)) {}
        Function function;
        int running = 0;
    };

    // How deep the calling thread is inside callbacks of this kind of slot.
    static int& Depth() {
        static thread_local int depth = 0;
        return depth;
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::shared_ptr<Entry> current_;
    // The parent's threads that ran the callback at the fork are not in the child.
    ForkRenewal forkRenewal_{[this] {
        RenewInPlace(mutex_);
        RenewInPlace(idle_);
        if (current_) current_->running = 0;
    }};
};

}  // namespace platform
