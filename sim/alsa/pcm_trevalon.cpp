// The simulated Trevalon-200's inputs as an ALSA PCM (libasound_module_pcm_trevalon.so): an
// external I/O plugin that any ALSA program records from. It serves the same signal as the
// simulated ASIO driver, two channels of 24-bit samples in S24_3LE or S32_LE, paced in real time:
// the hardware pointer is the time since the start in frames, and a timer descriptor makes the
// PCM pollable once per period.
//
// Configuration (every field optional):
//   pcm.NAME { type trevalon
//              offsets [ -1200 3400 ]  noise 40  seed 8231      the signal, in 24-bit units
//              rates [ 48000 ]  formats [ "S24_3LE" ]            what the device accepts
//              busy true                       open fails as with another program holding it
//              mmap_only true                  opens, but offers memory-mapped access only: a
//                                              device that cannot be recorded by reads
//              lock "/path"                    one open at a time among all processes, as a
//                                              card's hw: device: held (flock) while open, busy
//                                              while another process holds it
//              card 1                          the sound card it stands for (its device
//                                              reservation, Audio1); read by hosts, not here
//              unit 2                          a simulated station's unit 1..8: its offsets
//                                              (sim::UnitSignal) unless offsets are given; a
//                                              unit the station does not simulate (beyond
//                                              TESSEL_SIMULATE_UNITS, unit 1 without it) is not
//                                              there: opening it fails with ENODEV
//              port "sim-2"                    the USB port of the unit it belongs to, by which
//                                              hosts pair it with the unit; read by hosts
//              overrun_at_frame 96000          one overrun once the stream reaches this frame
//              vanish_at_frame 96000           the device is gone from this frame on }
// Frame positions count real time since the PCM was opened, over every start.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/audio_signal.h"
#include "sim/station_list.h"

namespace {

constexpr unsigned kChannels = 2;
constexpr const char kPluginName[] = "Trevalon-200 (simulated)";
constexpr snd_pcm_format_t kFormats[] = {SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S32_LE};
// Periods and buffers within what a USB audio device offers.
constexpr unsigned kMinPeriodBytes = 16 * 8;
constexpr unsigned kMaxBufferBytes = 4 * 1024 * 1024;
constexpr unsigned kMinPeriods = 2;
constexpr unsigned kMaxPeriods = 64;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// The units this process's simulated station has, as the library reads TESSEL_SIMULATE_UNITS:
// one without it or with a value it does not take.
unsigned StationUnitCount() {
    const char* units = std::getenv(sim::kUnitsVariable);
    std::vector<std::string> serials;
    std::string problem;
    if (units == nullptr || !sim::ReadStationSerials(units, &serials, &problem)) return 1;
    return static_cast<unsigned>(serials.size());
}

struct Settings {
    sim::AudioChannelSignal signals[kChannels] = {sim::kDefaultLeftSignal, sim::kDefaultRightSignal};
    std::uint32_t seed = sim::kDefaultNoiseSeed;
    std::vector<unsigned> rates{std::begin(sim::kDeviceRates), std::end(sim::kDeviceRates)};
    std::vector<unsigned> formats{std::begin(kFormats), std::end(kFormats)};
    bool busy = false;
    bool mmapOnly = false;
    std::string lock;  // empty: no lock
    std::uint64_t overrunAtFrame = 0;  // 0: never
    std::uint64_t vanishAtFrame = 0;   // 0: never
    unsigned unit = 0;                 // 0: no station's unit
};

struct Trevalon {
    snd_pcm_ioplug_t io{};
    snd_pcm_ioplug_callback_t callbacks{};
    Settings settings;
    int timer = -1;
    int lock = -1;  // the device's lock, held while open
    bool running = false;
    timespec startTime{};
    // Frames of the runs before this one (the stream's timeline since the open).
    std::uint64_t earlierFrames = 0;
    // Frames handed to the reader in this run.
    std::uint64_t transferred = 0;
    snd_pcm_sframes_t lastPointer = 0;
    bool overrunDone = false;
    bool vanished = false;
    sim::ChannelSignalSource sources[kChannels];
};

Trevalon* Of(snd_pcm_ioplug_t* io) { return static_cast<Trevalon*>(io->private_data); }

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

std::uint64_t ElapsedFrames(const Trevalon& t) {
    if (!t.running) return 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ns = Nanoseconds(now) - Nanoseconds(t.startTime);
    if (ns <= 0) return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * t.io.rate /
                                      kNanosecondsPerSecond);
}

void ArmTimer(Trevalon& t, bool on) {
    itimerspec spec{};
    if (on) {
        // Rounded up, so that a whole period has passed when the timer fires.
        const std::int64_t ns =
            (static_cast<std::int64_t>(t.io.period_size) * kNanosecondsPerSecond + t.io.rate - 1) /
            t.io.rate;
        spec.it_interval.tv_sec = static_cast<time_t>(ns / kNanosecondsPerSecond);
        spec.it_interval.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(t.timer, 0, &spec, nullptr);
}

void EndRun(Trevalon& t) {
    if (!t.running) return;
    t.earlierFrames += ElapsedFrames(t);
    t.running = false;
    ArmTimer(t, false);
}

int Start(snd_pcm_ioplug_t* io) {
    Trevalon& t = *Of(io);
    if (t.vanished) return -ENODEV;
    clock_gettime(CLOCK_MONOTONIC, &t.startTime);
    t.running = true;
    t.transferred = 0;
    t.lastPointer = 0;
    ArmTimer(t, true);
    return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
    EndRun(*Of(io));
    return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
    Trevalon& t = *Of(io);
    // After an overrun the run ends here: the stop callback is not called for it.
    EndRun(t);
    t.transferred = 0;
    t.lastPointer = 0;
    return t.vanished ? -ENODEV : 0;
}

// The hardware position within the buffer. A reader more than a buffer behind has overrun.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    Trevalon& t = *Of(io);
    if (t.vanished || !t.running) return t.lastPointer;
    const std::uint64_t elapsed = ElapsedFrames(t);
    const std::uint64_t timeline = t.earlierFrames + elapsed;
    if (t.settings.vanishAtFrame != 0 && timeline >= t.settings.vanishAtFrame) {
        t.vanished = true;
        return t.lastPointer;
    }
    if (t.settings.overrunAtFrame != 0 && !t.overrunDone && timeline >= t.settings.overrunAtFrame) {
        t.overrunDone = true;
        return -EPIPE;
    }
    if (elapsed >= t.transferred + io->buffer_size) return -EPIPE;
    t.lastPointer = static_cast<snd_pcm_sframes_t>(elapsed % io->buffer_size);
    return t.lastPointer;
}

void WriteSample(std::uint8_t* at, snd_pcm_format_t format, std::int32_t value, std::uint8_t low) {
    const auto bits = static_cast<std::uint32_t>(value);
    if (format == SND_PCM_FORMAT_S32_LE) {
        const std::uint32_t word = (bits << 8) | low;
        for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
    } else {
        for (int i = 0; i < 3; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    Trevalon& t = *Of(io);
    if (t.vanished) return -ENODEV;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        const std::uint64_t frame = t.earlierFrames + t.transferred + i;
        for (unsigned c = 0; c < kChannels && c < io->channels; ++c) {
            const snd_pcm_channel_area_t& area = areas[c];
            auto* at = static_cast<std::uint8_t*>(area.addr) +
                       (area.first + (offset + i) * area.step) / 8;
            const std::int32_t value = t.sources[c].Next(frame);
            WriteSample(at, io->format, value, t.sources[c].BelowResolution());
        }
    }
    t.transferred += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

// The timer's ticks wake the reader; a device that is gone wakes it with an error.
int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfds, unsigned int nfds,
                unsigned short* revents) {
    Trevalon& t = *Of(io);
    std::uint64_t ticks = 0;
    if (nfds >= 1 && (pfds[0].revents & POLLIN) != 0)
        (void)!read(t.timer, &ticks, sizeof ticks);
    if (t.vanished) {
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
        *revents = POLLERR;
        return 0;
    }
    *revents = nfds >= 1 ? static_cast<unsigned short>(pfds[0].revents & (POLLIN | POLLERR)) : 0;
    return 0;
}

int Close(snd_pcm_ioplug_t* io) {
    Trevalon* t = Of(io);
    if (t->timer >= 0) close(t->timer);
    if (t->lock >= 0) close(t->lock);
    delete t;
    return 0;
}

// ---- Configuration ----

bool ReadInteger(snd_config_t* node, long long* value) {
    long v = 0;
    if (snd_config_get_integer(node, &v) == 0) {
        *value = v;
        return true;
    }
    long long v64 = 0;
    if (snd_config_get_integer64(node, &v64) == 0) {
        *value = v64;
        return true;
    }
    return false;
}

// An integer, or an array of them.
bool ReadIntegers(snd_config_t* node, std::vector<long long>* values) {
    values->clear();
    long long one = 0;
    if (ReadInteger(node, &one)) {
        values->push_back(one);
        return true;
    }
    if (snd_config_get_type(node) != SND_CONFIG_TYPE_COMPOUND) return false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, node) {
        if (!ReadInteger(snd_config_iterator_entry(i), &one)) return false;
        values->push_back(one);
    }
    return !values->empty();
}

// A format name, or an array of them.
bool ReadFormats(snd_config_t* node, std::vector<unsigned>* formats) {
    formats->clear();
    const auto add = [formats](snd_config_t* item) {
        const char* text = nullptr;
        if (snd_config_get_string(item, &text) < 0) return false;
        const snd_pcm_format_t format = snd_pcm_format_value(text);
        if (format != SND_PCM_FORMAT_S24_3LE && format != SND_PCM_FORMAT_S32_LE) return false;
        formats->push_back(static_cast<unsigned>(format));
        return true;
    };
    if (snd_config_get_type(node) == SND_CONFIG_TYPE_STRING) return add(node);
    if (snd_config_get_type(node) != SND_CONFIG_TYPE_COMPOUND) return false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, node) {
        if (!add(snd_config_iterator_entry(i))) return false;
    }
    return !formats->empty();
}

// The rates it serves in real time: the device's own range. A rate below it would make a period
// last for minutes (rates [ 1 ] never ended a recording).
constexpr long long kLowestRate = sim::kDeviceRates[0];
constexpr long long kHighestRate = sim::kDeviceRates[sizeof sim::kDeviceRates / sizeof sim::kDeviceRates[0] - 1];
constexpr long long kLargestSeed = 0xFFFFFFFFll;
// ALSA's highest card number.
constexpr long long kLargestCard = 31;
// A simulated station's units (sim/station.h).
constexpr long long kLargestUnit = 8;

bool In24Bits(long long value) { return value >= sim::kSmallest24 && value <= sim::kLargest24; }

int Refuse(const char* field, const char* why) {
    SNDERR("Invalid value for %s: %s", field, why);
    return -EINVAL;
}

// Offsets with the noise around them must stay samples: a signal clipped at full scale would not
// average to its offset.
int CheckSignals(const Settings& settings) {
    for (const auto& signal : settings.signals)
        if (!In24Bits(static_cast<long long>(signal.offset) - signal.noise) ||
            !In24Bits(static_cast<long long>(signal.offset) + signal.noise))
            return Refuse("offsets", "an offset with its noise leaves the 24-bit range (-8388608..8388607)");
    return 0;
}

int ReadSettings(snd_config_t* conf, Settings* settings) {
    bool offsetsGiven = false;
    long long unit = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0) continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
            std::strcmp(id, "hint") == 0)
            continue;
        std::vector<long long> numbers;
        bool good = false;
        const char* why = "not a value of this field";
        if (std::strcmp(id, "offsets") == 0) {
            why = "two integers in the 24-bit range (-8388608..8388607)";
            good = ReadIntegers(node, &numbers) && numbers.size() == kChannels &&
                   std::all_of(numbers.begin(), numbers.end(), In24Bits);
            for (unsigned c = 0; good && c < kChannels; ++c)
                settings->signals[c].offset = static_cast<std::int32_t>(numbers[c]);
            offsetsGiven = true;
        } else if (std::strcmp(id, "unit") == 0) {
            why = "one unit number, 1..8";
            good = ReadIntegers(node, &numbers) && numbers.size() == 1 && numbers[0] >= 1 &&
                   numbers[0] <= kLargestUnit;
            if (good) unit = numbers[0];
        } else if (std::strcmp(id, "port") == 0) {
            why = "the USB port's name";
            const char* port = nullptr;
            good = snd_config_get_string(node, &port) >= 0 && port[0] != '\0';
        } else if (std::strcmp(id, "noise") == 0) {
            why = "one integer, 0..8388607";
            good = ReadIntegers(node, &numbers) && numbers.size() == 1 && numbers[0] >= 0 &&
                   numbers[0] <= sim::kLargest24;
            for (unsigned c = 0; good && c < kChannels; ++c)
                settings->signals[c].noise = static_cast<std::int32_t>(numbers[0]);
        } else if (std::strcmp(id, "seed") == 0) {
            why = "one integer, 0..4294967295";
            good = ReadIntegers(node, &numbers) && numbers.size() == 1 && numbers[0] >= 0 &&
                   numbers[0] <= kLargestSeed;
            if (good) settings->seed = static_cast<std::uint32_t>(numbers[0]);
        } else if (std::strcmp(id, "rates") == 0) {
            why = "rates it serves in real time, 4000..192000 Hz";
            good = ReadIntegers(node, &numbers);
            settings->rates.clear();
            for (long long rate : numbers) {
                good = good && rate >= kLowestRate && rate <= kHighestRate;
                settings->rates.push_back(static_cast<unsigned>(rate));
            }
        } else if (std::strcmp(id, "formats") == 0) {
            why = "\"S24_3LE\" or \"S32_LE\", or a list of them";
            good = ReadFormats(node, &settings->formats);
        } else if (std::strcmp(id, "busy") == 0) {
            why = "true or false";
            const int busy = snd_config_get_bool(node);
            good = busy >= 0;
            settings->busy = busy > 0;
        } else if (std::strcmp(id, "mmap_only") == 0) {
            why = "true or false";
            const int only = snd_config_get_bool(node);
            good = only >= 0;
            settings->mmapOnly = only > 0;
        } else if (std::strcmp(id, "lock") == 0) {
            why = "the path of a lock file";
            const char* path = nullptr;
            good = snd_config_get_string(node, &path) >= 0 && path[0] != '\0';
            if (good) settings->lock = path;
        } else if (std::strcmp(id, "card") == 0) {
            why = "one card number, 0..31";
            good = ReadIntegers(node, &numbers) && numbers.size() == 1 && numbers[0] >= 0 &&
                   numbers[0] <= kLargestCard;
        } else if (std::strcmp(id, "overrun_at_frame") == 0 || std::strcmp(id, "vanish_at_frame") == 0) {
            why = "one frame number, 0 or more";
            good = ReadIntegers(node, &numbers) && numbers.size() == 1 && numbers[0] >= 0;
            if (good) {
                const auto frame = static_cast<std::uint64_t>(numbers[0]);
                (id[0] == 'o' ? settings->overrunAtFrame : settings->vanishAtFrame) = frame;
            }
        } else {
            SNDERR("Unknown field %s", id);
            return -EINVAL;
        }
        if (!good) return Refuse(id, why);
    }
    settings->unit = static_cast<unsigned>(unit);
    for (unsigned c = 0; unit > 0 && !offsetsGiven && c < kChannels; ++c)
        settings->signals[c].offset = sim::UnitSignal(static_cast<unsigned>(unit), c).offset;
    return CheckSignals(*settings);
}

int SetConstraints(Trevalon& t) {
    const unsigned access[] = {t.settings.mmapOnly ? SND_PCM_ACCESS_MMAP_INTERLEAVED
                                                   : SND_PCM_ACCESS_RW_INTERLEAVED};
    std::vector<unsigned> rates = t.settings.rates;
    int err = snd_pcm_ioplug_set_param_list(&t.io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_list(&t.io, SND_PCM_IOPLUG_HW_FORMAT,
                                            static_cast<unsigned>(t.settings.formats.size()),
                                            t.settings.formats.data());
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&t.io, SND_PCM_IOPLUG_HW_CHANNELS, kChannels, kChannels);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_list(&t.io, SND_PCM_IOPLUG_HW_RATE,
                                            static_cast<unsigned>(rates.size()), rates.data());
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&t.io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, kMinPeriodBytes,
                                              kMaxBufferBytes / kMinPeriods);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&t.io, SND_PCM_IOPLUG_HW_PERIODS, kMinPeriods, kMaxPeriods);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(&t.io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                              kMinPeriodBytes * kMinPeriods, kMaxBufferBytes);
    return err;
}

}  // namespace

// The entry alsa-lib looks up for "type trevalon", with the symbol that marks its interface
// version.
extern "C" __attribute__((visibility("default"))) int _snd_pcm_trevalon_open(
    snd_pcm_t** pcmp, const char* name, snd_config_t* /*root*/, snd_config_t* conf,
    snd_pcm_stream_t stream, int mode) {
    if (stream != SND_PCM_STREAM_CAPTURE) {
        SNDERR("trevalon is a capture device");
        return -EINVAL;
    }
    Settings settings;
    int err = ReadSettings(conf, &settings);
    if (err < 0) return err;
    if (settings.busy) return -EBUSY;
    if (settings.unit > StationUnitCount()) return -ENODEV;
    // Exclusive as a card's hw: device is: the lock is taken without waiting and kept until close.
    int lock = -1;
    if (!settings.lock.empty()) {
        lock = open(settings.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) return -errno;
        if (flock(lock, LOCK_EX | LOCK_NB) < 0) {
            err = errno == EWOULDBLOCK ? -EBUSY : -errno;
            close(lock);
            return err;
        }
    }

    auto* t = new Trevalon;
    t->settings = settings;
    t->lock = lock;
    for (unsigned c = 0; c < kChannels; ++c)
        t->sources[c] = sim::ChannelSignalSource(settings.signals[c], sim::AudioDisturbance{},
                                                 settings.seed, static_cast<std::int32_t>(c));
    t->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (t->timer < 0) {
        err = -errno;
        if (t->lock >= 0) close(t->lock);
        delete t;
        return err;
    }
    t->callbacks.start = Start;
    t->callbacks.stop = Stop;
    t->callbacks.pointer = Pointer;
    t->callbacks.transfer = Transfer;
    t->callbacks.prepare = Prepare;
    t->callbacks.poll_revents = PollRevents;
    t->callbacks.close = Close;
    t->io.version = SND_PCM_IOPLUG_VERSION;
    t->io.name = kPluginName;
    t->io.callback = &t->callbacks;
    t->io.private_data = t;
    t->io.poll_fd = t->timer;
    t->io.poll_events = POLLIN;
    t->io.mmap_rw = 0;
    err = snd_pcm_ioplug_create(&t->io, name, stream, mode);
    if (err < 0) {
        close(t->timer);
        if (t->lock >= 0) close(t->lock);
        delete t;
        return err;
    }
    err = SetConstraints(*t);
    if (err < 0) {
        snd_pcm_ioplug_delete(&t->io);  // closes through the close callback
        return err;
    }
    *pcmp = t->io.pcm;
    return 0;
}

extern "C" __attribute__((visibility("default"))) char __snd_pcm_trevalon_open_dlsym_pcm_001;
char __snd_pcm_trevalon_open_dlsym_pcm_001 = 0;
