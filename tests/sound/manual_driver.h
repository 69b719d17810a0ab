// A driver the test steps by hand: it hands out buffers the test fills and calls the host's
// buffer switch only when the test says so, on the test's thread. Offered to the host through
// in-process registration (RegisterManual), by the tests and the conversion benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound/driver/in_process/registration.h"
#include "sim/asio_abi.h"
#include "sim/audio_driver.h"

namespace soundtest {

namespace abi = sim::asio_abi;

// A sample type no capture converts: 32-bit floats.
constexpr std::int32_t kFloat32Lsb = 19;

// What a ManualDriver reports and how it behaves. The driver keeps a copy, so changing a spec
// after the driver is created or registered has no effect on it.
struct ManualSpec {
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    std::int32_t sampleType = abi::kInt32Lsb;
    // Per input channel from channel 0 on, in place of sampleType (a driver may mix types).
    std::vector<std::int32_t> inputTypes;
    // Reported as it stands, without being held to the range of 16 to 8192 that getBufferSize
    // gives; a test may ask for 4 frames.
    std::int32_t preferredBufferSize = 512;
    // Compared for exact equality, so a rate that is off by a fraction is refused.
    std::vector<double> rates = {44100, 48000};
    // Makes init answer 0 while loading still works, which is a different failure from a factory
    // that returns null.
    bool failInit = false;
    // Delivers the first buffer from inside start(), as a driver whose thread is quicker than
    // start's return does.
    bool firstBufferInsideStart = false;
};

// Lives on the heap and is counted by references: the last Release deletes it. The public counters
// and buffers let a test see which calls the host made and fill the samples it will read.
class ManualDriver final : public abi::DriverInterface {
public:
    // The new driver starts with one reference, which belongs to the caller. LiveDriver gives it
    // back in its destructor; RegisterManual passes it on to the host.
    static ManualDriver* Create(const ManualSpec& spec) { return new ManualDriver(spec); }

    // Offers no other interface, so the result pointer is cleared and the answer is a failure.
    std::int32_t PLATFORM_COM_CALL QueryInterface(const abi::Guid&, void** object) override {
        *object = nullptr;
        return -1;
    }
    std::uint32_t PLATFORM_COM_CALL AddRef() override { return ++references; }
    std::uint32_t PLATFORM_COM_CALL Release() override {
        // The count is kept in a local because the object, and the member with it, is gone after
        // the delete.
        const std::uint32_t left = --references;
        if (left == 0) delete this;
        return left;
    }
    // Notes the handle and counts the call even when it is told to fail, so a test can compare
    // inits either way.
    abi::Bool init(void* sysHandle) override {
        lastSysHandle = sysHandle;
        ++inits;
        return spec.failInit ? 0 : 1;
    }
    // The limits here and in getErrorMessage are the sizes of the fields in the host's driver
    // record, 32 and 124 bytes, terminator included.
    void getDriverName(char* name) override { std::snprintf(name, 32, "Manual driver"); }
    std::int32_t getDriverVersion() override { return 7; }
    void getErrorMessage(char* text) override { std::snprintf(text, 124, "manual failure"); }
    // Counts the attempt before checking it, so starts stays 0 only if the host never got as far
    // as calling. Without buffers there is nothing to deliver, and the start is refused.
    abi::Error start() override {
        ++starts;
        if (buffers.empty()) return abi::kInvalidMode;
        // The host gets this buffer before it has the result of start, so it must be ready to
        // record by then.
        if (spec.firstBufferInsideStart) Switch(0);
        return abi::kOk;
    }
    abi::Error stop() override {
        ++stops;
        return abi::kOk;
    }
    abi::Error getChannels(std::int32_t* in, std::int32_t* out) override {
        *in = spec.inputs;
        *out = spec.outputs;
        return abi::kOk;
    }
    abi::Error getLatencies(std::int32_t* in, std::int32_t* out) override {
        *in = *out = 0;
        return abi::kOk;
    }
    // A granularity of -1 means in ASIO that the sizes between the limits are powers of two.
    abi::Error getBufferSize(std::int32_t* mn, std::int32_t* mx, std::int32_t* pref,
                             std::int32_t* gran) override {
        *mn = 16;
        *mx = 8192;
        *pref = spec.preferredBufferSize;
        *gran = -1;
        return abi::kOk;
    }
    // Each question is noted, whatever the answer, so a test can check which rates arrived and in
    // what order.
    abi::Error canSampleRate(double rate) override {
        probedRates.push_back(rate);
        for (double r : spec.rates)
            if (r == rate) return abi::kOk;
        return abi::kNoClock;
    }
    abi::Error getSampleRate(double* rate) override {
        *rate = currentRate;
        return abi::kOk;
    }
    abi::Error setSampleRate(double rate) override {
        // Goes through canSampleRate, so setting a rate also adds to probedRates. A refused rate
        // leaves the current one unchanged.
        if (canSampleRate(rate) != abi::kOk) return abi::kNoClock;
        currentRate = rate;
        return abi::kOk;
    }
    abi::Error getClockSources(abi::ClockSource*, std::int32_t* count) override {
        *count = 0;
        return abi::kOk;
    }
    abi::Error setClockSource(std::int32_t) override { return abi::kOk; }
    abi::Error getSamplePosition(abi::Counter64* position, abi::Counter64* stamp) override {
        *position = abi::Counter64{0, 512};
        *stamp = abi::Counter64{0, 1000};
        return abi::kOk;
    }
    // The host sets channel and isInput beforehand to say which channel it means. Only the type is
    // filled in; a channel outside the side's count is refused.
    abi::Error getChannelInfo(abi::ChannelInfo* info) override {
        const std::int32_t count = info->isInput ? spec.inputs : spec.outputs;
        if (info->channel < 0 || info->channel >= count) return abi::kInvalidParameter;
        info->type = TypeOf(info->isInput != 0, info->channel);
        return abi::kOk;
    }
    abi::Error createBuffers(abi::BufferInfo* infos, std::int32_t count, std::int32_t size,
                             abi::Callbacks* hostCallbacks) override {
        // One set of buffers at a time: a second call is refused until disposeBuffers has run.
        if (!buffers.empty() || count <= 0) return abi::kInvalidMode;
        // The whole list is checked before anything is allocated, so a refused call leaves the
        // driver without buffers. Output channels are refused here, as only captures are driven.
        for (std::int32_t i = 0; i < count; ++i)
            if (!infos[i].isInput || infos[i].channelNum >= spec.inputs) return abi::kInvalidParameter;
        for (std::int32_t i = 0; i < count; ++i) {
            // Each half exactly one buffer of its channel's samples: a host reading further
            // reads past it.
            const std::uint32_t container = ContainerOf(TypeOf(true, infos[i].channelNum));
            channels.push_back(infos[i].channelNum);
            for (int half = 0; half < 2; ++half) {
                // The trailing parentheses zero the memory, so frames a test does not fill read as
                // silence. A 3-byte type at 512 frames gets 1536 bytes per half.
                buffers.emplace_back(new std::uint8_t[container * static_cast<std::uint32_t>(size)]());
                infos[i].buffers[half] = buffers.back().get();
            }
        }
        bufferFrames = size;
        callbacks = hostCallbacks;
        return abi::kOk;
    }
    // Frees the memory behind the pointers the host was given, so the host must not read them
    // afterwards. With the list empty, createBuffers can be called again.
    abi::Error disposeBuffers() override {
        ++disposals;
        buffers.clear();
        channels.clear();
        return abi::kOk;
    }
    abi::Error controlPanel() override { return abi::kNotPresent; }
    abi::Error future(std::int32_t, void*) override { return abi::kInvalidParameter; }
    abi::Error outputReady() override { return abi::kNotPresent; }

    // The test's side.
    std::uint8_t* Buffer(int index, int half) { return buffers[2 * index + half].get(); }
    // Runs the host's conversion on the calling thread and returns when it is done, so a test can
    // check the result on the next line. Needs an earlier createBuffers, which sets the callbacks.
    void Switch(int half) { callbacks->bufferSwitch(half, 1); }

    ManualSpec spec;
    std::uint32_t references = 1;
    int inits = 0, starts = 0, stops = 0, disposals = 0;
    // Starts as a pointer that is not null, so that a null handed over by the host can be told
    // from an init that never came.
    void* lastSysHandle = reinterpret_cast<void*>(1);
    double currentRate = 0;
    std::vector<double> probedRates;
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;  // [channel * 2 + half]
    std::vector<std::int32_t> channels;
    std::int32_t bufferFrames = 0;
    abi::Callbacks* callbacks = nullptr;

    // inputTypes applies to inputs alone and may be shorter than the channel count; channels past
    // its end, and the outputs, get sampleType.
    std::int32_t TypeOf(bool input, std::int32_t channel) const {
        if (input && channel >= 0 && static_cast<std::size_t>(channel) < spec.inputTypes.size())
            return spec.inputTypes[static_cast<std::size_t>(channel)];
        return spec.sampleType;
    }
    // Bytes one sample takes in the driver's buffer. Floats are answered here, the other types by
    // the simulated driver.
    static std::uint32_t ContainerOf(std::int32_t type) {
        return type == kFloat32Lsb ? 4 : sim::SimulatedAudioDriver::ContainerBytes(type);
    }

private:
    // Private together with the destructor, so a driver cannot be put on the stack or deleted past
    // its reference count.
    explicit ManualDriver(const ManualSpec& s) : spec(s) {}
    ~ManualDriver() = default;
};

// The factory holds its own copy of the spec and makes a new driver for each load, which the host
// then owns. Counters therefore start afresh with each load; a test that wants to look into the
// driver uses LiveDriver instead.
inline void RegisterManual(const std::string& name, const ManualSpec& spec) {
    sound::driver::RegisterInProcessDriver(name, "{00000000-0000-0000-0000-000000000000}", [spec]() -> void* {
        return static_cast<abi::DriverInterface*>(ManualDriver::Create(spec));
    });
}

}  // namespace soundtest
