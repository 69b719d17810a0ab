// What one buffer switch costs on the driver's thread: ProcessInput of a 512-frame block of
// 32-bit driver samples (two channels, converted to 3-byte capture samples and appended),
// measured against a plain memcpy of the same driver bytes in the same run; and the averaging the
// measurement does afterwards, the mean of 144,000 stereo frames (0.5 s to 3.5 s at 48 kHz).
// Prints the ratio ProcessInput / memcpy (medians of CPU time); no threshold is set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sound/sound_port.h"
#include "tests/sound/manual_driver.h"

namespace {

const TWaveFormat kCapture(48000, 2, 3);
constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kDriverBytes = kFrames * 4;  // one channel's buffer of type-18 samples

// A capture port on a manual driver, streaming (the test's thread plays the driver's).
struct StreamingPort {
    StreamingPort() {
        soundtest::RegisterManual("Bench", soundtest::ManualSpec{});
        input = std::make_unique<TSoundInput>(0);
        input->SetFormat(kCapture);
        input->Open(kCapture);
        input->Record(&target);
        input->Start();
    }
    ~StreamingPort() {
        input->Stop();
        input->Close();
        input.reset();
        sound::driver::UnregisterAllInProcessDrivers();
    }
    TWaveData target{192000, kCapture};
    std::unique_ptr<TSoundInput> input;
};

void ProcessInputOfOneBlock(benchmark::State& state) {
    StreamingPort streaming;
    TASIOSoundPort* port = streaming.input->AsioPort();
    for (auto _ : state) {
        streaming.target.SetPosition(0);
        benchmark::DoNotOptimize(port->ProcessInput(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kDriverBytes);
}
BENCHMARK(ProcessInputOfOneBlock);

void MemcpyOfTheSameBytes(benchmark::State& state) {
    std::vector<std::uint8_t> from(2 * kDriverBytes, 0x5A), to(2 * kDriverBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kDriverBytes);
        std::memcpy(to.data() + kDriverBytes, from.data() + kDriverBytes, kDriverBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kDriverBytes);
}
BENCHMARK(MemcpyOfTheSameBytes);

void MeanOf144000StereoFrames(benchmark::State& state) {
    TWaveData capture(192000, kCapture);
    for (std::uint32_t i = 0; i < 192000; ++i) {
        capture.SetSample(static_cast<std::int32_t>(i % 977) - 488, i, 0);
        capture.SetSample(static_cast<std::int32_t>(i % 613) - 306, i, 1);
    }
    const std::uint32_t first = capture.SecondsToIndex(0.5f);
    const std::uint32_t last = capture.SecondsToIndex(3.5f);
    for (auto _ : state) {
        double sums[2] = {0, 0};
        for (std::uint32_t i = first; i < last; ++i) {
            sums[0] += capture.GetSample(i, 0);
            sums[1] += capture.GetSample(i, 1);
        }
        benchmark::DoNotOptimize(sums);
    }
}
BENCHMARK(MeanOf144000StereoFrames);

// Keeps the CPU time per iteration of every run (of every repetition) while the console shows them
// as usual; the ratio is that of the medians, so a machine busy with other work disturbs it least.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                perIteration[run.run_name.function_name].push_back(run.cpu_accumulated_time / run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    double Median(const std::string& name) const {
        const auto found = perIteration.find(name);
        if (found == perIteration.end() || found->second.empty()) return 0.0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }
    std::map<std::string, std::vector<double>> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double process = reporter.Median("ProcessInputOfOneBlock");
    const double copy = reporter.Median("MemcpyOfTheSameBytes");
    if (process > 0 && copy > 0)
        std::printf("ProcessInput / memcpy of a 512-frame block: %.1f (%.0f ns / %.0f ns, CPU time)\n", process / copy,
                    process * 1e9, copy * 1e9);
    benchmark::Shutdown();
    return 0;
}
