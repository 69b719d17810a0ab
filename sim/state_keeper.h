// Keeps a simulated Trevalon-200's calibration memory and flash in a state file (sim/state_file.h):
// loads them when attached, before the device is plugged in, and saves them after every write
// cycle of the memory and every flash write, before the device reports the write done. A host
// that saw its write finish (the memory's status poll, the flash write's answer) may be killed
// and still find the value in the next run.
//
// A missing file starts a fresh device without a word; a file that cannot be taken (truncated,
// garbage, another version, a checksum that does not match, not a regular file) gives one line on
// the debug output and a fresh device, and is replaced at the next save. A save that fails is a
// write that fails: the memory's cells and the flash go back to what the file holds, and the flash
// write is answered as failed, so the host's read back or the write's answer tells it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace sim {

struct Trevalon200;
struct LastingMemory;

class StateKeeper {
public:
    explicit StateKeeper(std::string path) : path_(std::move(path)) {}
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // Loads the file into the device and saves on every change from now on. The keeper must
    // outlive the device's use.
    void Attach(Trevalon200& device);
    // Writes the device's memory to the file now; false (and a debug line) when it could not.
    bool Save();
    // Saves that failed so far.
    std::uint32_t FailedSaves() const;

private:
    void Load(LastingMemory& memory) const;

    const std::string path_;
    Trevalon200* device_ = nullptr;
    mutable std::mutex mutex_;  // one save at a time, in the order of the changes
    platform::ForkRenewal forkRenewal_{[this] { platform::RenewInPlace(mutex_); }};
    std::uint32_t failedSaves_ = 0;
};

}  // namespace sim
