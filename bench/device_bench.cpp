// How long the library's transactions take against the simulated Trevalon-200 at the real clock
// rate, each printed beside its floor: what the device's own timing and the library's fixed pauses
// leave no way around, measured in the same run (the simulated device's report period, and the
// platform's sleeps as they really last). Medians of several rounds. No threshold is checked.
//
//   device_bench [--rounds N] [--gap-seconds S] [--upload-kib K]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/hid.h"
#include "platform/message_box.h"
#include "sim/dsp_module.h"
#include "sim/trevalon200.h"
#include "tessel/command_codes.h"
#include "tessel/operations.h"
#include "tessel/tessel.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulated module as the library's boot loader finds it by default: SPI target 2, busy line
// on GPIO input bit 1.
constexpr std::uint16_t kModuleTarget = 2;
constexpr std::uint16_t kModuleBusyMask = 0x0002;
constexpr std::int32_t kUploadIndex = 0;
constexpr std::uint32_t kUploadStart = 0x100000;  // past the boot image's area
constexpr std::uint32_t kSectorSize = 4096;
// The library's fixed pauses that the floors are built from.
constexpr std::uint32_t kSettleMs = 200;
constexpr std::uint32_t kFlashReadPauseMs = 100;
constexpr std::uint32_t kPacketPauseMs = 10;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

double MedianOf(int rounds, const std::function<void()>& action) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        action();
        times.push_back(MsSince(start));
    }
    return Median(times);
}

void PrintFigure(const char* name, double measured, double floor, const char* unit = "ms") {
    std::printf("%-34s %10.2f %s   floor %10.2f %s   ratio %.3f\n", name, measured, unit, floor, unit,
                floor > 0.0 ? measured / floor : 0.0);
}

// Single SetPIN calls made while `loopers` threads call GetPIN in a loop: how long each took.
std::vector<double> SingleCallsBesideLoops(int loopers, int calls) {
    std::atomic<bool> stop{false};
    std::atomic<int> looped{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < loopers; ++i)
        threads.emplace_back([&] {
            while (!stop.load()) {
                GetPIN();
                looped.fetch_add(1);
            }
        });
    while (looped.load() < loopers) platform::Sleep(1);
    std::vector<double> times;
    for (int call = 0; call < calls; ++call) {
        const int before = looped.load();
        // Each call comes at another point of the loops.
        while (looped.load() <= before + call % 3) platform::Sleep(1);
        const auto start = Clock::now();
        SetPIN(0xFFFF, static_cast<std::uint16_t>(call));
        times.push_back(MsSince(start));
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    return times;
}

// From the removal of the device to the error of an SPI read in flight (its answer never comes),
// then the device plugged back and reopened by the poll thread.
std::vector<double> RemovalToError(sim::TrevalonDevice& device, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        device.IgnoreCommand(tessel::CmdSpiTransfer);
        const std::size_t sent = device.CountCommands(tessel::CmdSpiTransfer);
        Clock::time_point ended;
        std::thread caller([&] {
            const std::uint8_t read[2] = {0x03, 0x00};
            std::uint8_t value[4] = {};
            WriteSPIEx(2, 0, 0, 3, 25, read, 2, value, 4);
            ended = Clock::now();
        });
        while (device.CountCommands(tessel::CmdSpiTransfer) == sent) platform::Sleep(1);
        const auto removed = Clock::now();
        device.Unplug();
        caller.join();
        times.push_back(std::chrono::duration<double, std::milli>(ended - removed).count());
        device.IgnoreCommand(tessel::CmdSpiTransfer, false);
        device.Plug();
        while (IsOnline() != 1) platform::Sleep(10);
    }
    return times;
}

double Longest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The gaps between the device's input reports as a reader that asks at once for the next one sees
// them, on the device's own handle before the library opens it.
double MedianReportGap(const std::u16string& path, double seconds) {
    platform::Dword error = 0;
    std::unique_ptr<platform::HidFile> file = platform::OpenHidFile(path, &error);
    if (file == nullptr) return 0.0;
    std::vector<std::uint8_t> report(1024);
    std::vector<double> gaps;
    const auto start = Clock::now();
    auto last = Clock::time_point{};
    while (MsSince(start) < seconds * 1000.0) {
        std::size_t got = 0;
        if (file->Read(report.data(), report.size(), &got, nullptr) != platform::kErrorSuccess) break;
        const auto now = Clock::now();
        if (last != Clock::time_point{})
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return Median(gaps);
}

// The time of every packet line of the upload, as the library writes them.
class PacketTimes {
public:
    PacketTimes() {
        platform::SetDebugSink([this](std::u16string_view text) {
            static const std::u16string kPacket = u"XMOSBoot_SendFile::Packet ";
            if (text.substr(0, kPacket.size()) != kPacket || text.find(u"not taken") != std::u16string_view::npos)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            times_.push_back(Clock::now());
        });
    }
    ~PacketTimes() { platform::SetDebugSink({}); }
    std::vector<double> Intervals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> intervals;
        for (std::size_t i = 1; i < times_.size(); ++i)
            intervals.push_back(std::chrono::duration<double, std::milli>(times_[i] - times_[i - 1]).count());
        return intervals;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int IntArgument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = IntArgument(argc, argv, "--rounds", 7);
    const int gapSeconds = IntArgument(argc, argv, "--gap-seconds", 10);
    const int uploadKib = IntArgument(argc, argv, "--upload-kib", 64);
    platform::SetClockRate(1.0);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });

    sim::DeviceOptions options;
    options.outputLength = 512;  // the module's data packets need the longer report
    options.keptCommands = 16;
    sim::Trevalon200 trevalon(options);
    trevalon.device->Plug();
    sim::DspModuleOptions moduleOptions;
    auto module = sim::DspModule::Attach(trevalon, kModuleTarget, kModuleBusyMask, moduleOptions);
    const std::u16string path = trevalon.device->InterfacePath();

    std::printf("Against the simulated Trevalon-200 at clock rate 1; medians of %d rounds.\n", rounds);
    const double period = MedianReportGap(path, gapSeconds);
    std::printf("%-34s %10.4f ms   (median over %d s; the device's interval is %u ms)\n",
                "report gap", period, gapSeconds, static_cast<unsigned>(options.reportIntervalMs));
    const double settle = MedianOf(rounds, [] { platform::Sleep(kSettleMs); });
    const double flashPause = MedianOf(rounds, [] { platform::Sleep(kFlashReadPauseMs); });
    const double packetPause = MedianOf(rounds, [] { platform::Sleep(kPacketPauseMs); });

    if (InitializeHIDUSBPacketPath(path.c_str()) != 1) {
        std::printf("The simulated device could not be opened.\n");
        return 1;
    }
    // Ready once a transaction goes through; then the start-up requests have been answered.
    for (int i = 0; i < 1000; ++i) {
        IsDeviceInitialized();
        if (TesselGetLastError() == 0) break;
        platform::Sleep(10);
    }
    platform::Sleep(100);

    // Idle: the poll thread exchanging reports with nothing to do.
    {
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = Clock::now();
        platform::Sleep(3000);
        const double share = (ProcessCpuSeconds() - cpuBefore) / (MsSince(start) / 1000.0) * 100.0;
        std::printf("%-34s %10.2f %% of a core\n", "poll thread idle, device open", share);
    }

    std::uint16_t pins = 0;
    const double setPin = MedianOf(rounds, [&] { SetPIN(0xFFFF, ++pins); });
    PrintFigure("SetPIN", setPin, settle + 2 * period);
    const double getPin = MedianOf(rounds, [] { GetPIN(); });
    PrintFigure("GetPIN", getPin, settle + 2 * period);
    std::vector<std::uint8_t> page(256, 0x5A);
    const double writeFlash = MedianOf(rounds, [&] { WriteFLASH(0x1000, 0, page.data(), 256); });
    PrintFigure("WriteFLASH 256 B", writeFlash, settle + 2 * period);
    const double readFlash = MedianOf(rounds, [&] { ReadFLASH(0x1000, page.data(), 256); });
    PrintFigure("ReadFLASH 256 B", readFlash, flashPause + 2 * period);
    const std::uint8_t read[2] = {0x03, 0x00};
    std::uint8_t value[4] = {};
    const double spi = MedianOf(rounds * 5, [&] { WriteSPIEx(2, 0, 0, 3, 25, read, 2, value, 4); });
    PrintFigure("WriteSPIEx, 4-byte read", spi, 4 * period);

    // Fairness: a single paced call beside threads that loop paced calls, against the same call on
    // its own (the goal: at most twice the longest paced call).
    for (const int loopers : {1, 7}) {
        const std::vector<double> single = SingleCallsBesideLoops(loopers, rounds);
        char name[64];
        std::snprintf(name, sizeof name, "SetPIN beside %d GetPIN loop%s", loopers, loopers > 1 ? "s" : "");
        PrintFigure(name, Median(single), setPin);
        std::snprintf(name, sizeof name, "  the longest of %d", rounds);
        PrintFigure(name, Longest(single), setPin);
    }
    // Removal: the call in flight fails (1167) this long after the device went (the goal: 100 ms).
    {
        const std::vector<double> removal = RemovalToError(*trevalon.device, rounds);
        PrintFigure("removal to error, call in flight", Median(removal), period);
        PrintFigure("  the longest", Longest(removal), period);
    }

    if (!BootLoader_Init(kModuleTarget, kModuleBusyMask)) {
        std::printf("The simulated DSP module did not answer.\n");
    } else {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(uploadKib) * 1024);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const std::uint32_t sectors = static_cast<std::uint32_t>((data.size() + kSectorSize - 1) / kSectorSize);
        PacketTimes packets;
        const auto start = Clock::now();
        const int32_t sent = BootLoader_Send(kUploadIndex, 0, kUploadStart, kUploadStart + sectors * kSectorSize, u"bench.bin", data.data(),
                                             static_cast<uint32_t>(data.size()), 0, nullptr, 0);
        const double whole = MsSince(start);
        const std::vector<double> intervals = packets.Intervals();
        const double packetFloor = packetPause + 6 * period;
        double inPackets = 0.0;
        for (double interval : intervals) inPackets += interval;
        PrintFigure("upload, packet interval", Median(intervals), packetFloor);
        // The rest of the upload (formatting, closing, naming, the checksum) as it took, the
        // packets at their floor.
        PrintFigure(sent == 1 ? "upload, whole" : "upload, whole (FAILED)", whole,
                    whole - inPackets + packetFloor * static_cast<double>(intervals.size()));
        std::printf("%-34s %10zu packets of %u KiB\n", "", intervals.size() + 1, static_cast<unsigned>(uploadKib));
    }

    platform::SetClockRate(1.0);
    DestroyHIDUSBPacket();
    trevalon.device->Unplug();
    return 0;
}
