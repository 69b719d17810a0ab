/*
 * Carries the device's lasting memory between a file and the running simulation. Attach loads the
 * file into the device, then registers Save as the callback for memory and flash writes. Save
 * copies both memories out whole and replaces the file, and its result decides whether the
 * device's write succeeded. The mutex guards the device pointer and the failure count.
 */
#include "sim/state_keeper.h"

#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/utf16.h"
#include "sim/state_file.h"
#include "sim/trevalon200.h"

namespace sim {

static_assert(state_file::kFlashSize == Firmware::kFlashSize, "the state file keeps the whole flash");
static_assert(state_file::kCalibrationSize == SpiMemory::kSize, "the state file keeps the whole memory");

namespace {

void Say(const std::string& line) {
    platform::DebugOutput(platform::Utf8ToUtf16("Tessel: simulated device state " + line + "\n"));
}

}  // namespace

// On every failure memory keeps its erased 0xFF defaults, because a failed read skips decoding and
// a failed decode leaves it untouched.
void StateKeeper::Load(LastingMemory& memory) const {
    std::vector<std::uint8_t> bytes;
    const platform::FileResult read = platform::ReadRegularFile(path_, state_file::kMaxFileSize, &bytes);
    if (read.status == platform::FileStatus::kMissing) return;  // a first run: nothing to say
    std::string reason = read.detail;
    if (read.ok() && DecodeState(bytes.data(), bytes.size(), &memory, &reason)) return;
    Say("file \"" + path_ + "\" not loaded (" + reason + "); starting with a fresh device.");
}

void StateKeeper::Attach(Trevalon200& device) {
    LastingMemory memory;
    Load(memory);
    // The contents go in before the callbacks below are registered, and device_ is set before them
    // too, since Save fails while it is null.
    device.firmware.CalibrationMemory().Poke(0, {memory.calibration.begin(), memory.calibration.end()});
    device.firmware.LoadFlash(memory.flash);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device_ = &device;
    }
    // A save that fails is a write that fails: the device keeps what the file keeps.
    device.firmware.CalibrationMemory().OnWritten([this] { return Save(); });
    device.firmware.OnFlashWritten([this] { return Save(); });
}

bool StateKeeper::Save() {
    // Held from the snapshot to the file's replacement, so a slower save cannot overwrite a newer
    // state with an older one.
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_ == nullptr) return false;
    LastingMemory memory;
    const std::vector<std::uint8_t> cells = device_->firmware.CalibrationMemory().Peek(0, SpiMemory::kSize);
    std::copy(cells.begin(), cells.end(), memory.calibration.begin());
    memory.flash = device_->firmware.Flash(0, Firmware::kFlashSize);
    const platform::FileResult written = platform::ReplaceFileAtomically(path_, EncodeState(memory));
    if (written.ok()) return true;
    ++failedSaves_;
    Say("not saved to \"" + path_ + "\" (" + written.detail + ").");
    return false;
}

std::uint32_t StateKeeper::FailedSaves() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedSaves_;
}

}  // namespace sim
