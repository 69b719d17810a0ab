// An ALSA capture PCM presented as an ASIO driver: the method table the host calls (the same as a
// COM driver's on Windows), capture-only, two buffer halves per channel filled by a capture thread
// of its own, one host buffer per period of the host's buffer size. Samples stay in the card's
// container (S24_3LE as 24-bit, S32_LE as 32-bit integers); the host converts them.
//
// A stream that cannot go on whole ends: an overrun once buffers have been delivered, or a device
// that is gone, stops the deliveries and says so in a message box. The host cannot be told that
// frames are missing from a stream, so going on would put a hole into the recording.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/shown_text.h"
#include "platform/sync.h"
#include "sound/driver/alsa/alsa_capture.h"
#include "sound/driver/alsa/alsa_drivers.h"
#include "sound/driver/alsa/card_reservation.h"
#include "sound/driver/asio_driver.h"

namespace sound::driver::alsa {
namespace {

using platform::DebugOutputA;
using platform::GetTickCount;
using platform::Sleep;
using platform::Thread;
using platform::ToWallDuration;

constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t kDriverVersion = 1;
constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorMessageBytes = 124;
constexpr std::uint32_t kPreferredPeriod = 512;
// The product's outputs: listed for the host's device search, never opened (capture only).
constexpr std::int32_t kProductOutputs = 2;
// How long the capture thread waits for data before it looks at its stop flag again, and how long
// stop() waits for it to leave (platform milliseconds).
constexpr std::uint32_t kReadSliceMs = 20;
constexpr std::uint32_t kStopBoundMs = 2000;
constexpr char kBoxCaption[] = "ALSA capture";
// A sound server that released the card has closed it before it answered; this is the room left
// for one that closes it a moment later, or for a holder outside the reservation (platform
// milliseconds).
constexpr std::uint32_t kReopenBoundMs = 1000;
constexpr std::uint32_t kReopenPollMs = 10;
// A holder's name as the refusal shows it: short enough that the whole refusal fits the driver's
// error text (kErrorMessageBytes) with the PCM's name.
constexpr std::size_t kShownHolderBytes = 48;

void CopyText(char* to, std::size_t size, const std::string& from) {
    std::snprintf(to, size, "%s", from.c_str());
}

ASIOSamples Split(std::uint64_t value) {
    return ASIOSamples{static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
}

ASIOTimeStamp SplitStamp(std::uint64_t value) {
    return ASIOTimeStamp{static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
}

ASIOSampleType SampleTypeOf(Container container) {
    return container == Container::kS24In3 ? ASIOSTInt24LSB : ASIOSTInt32LSB;
}

// What the capture thread works on. Shared with the driver, so that a thread that outlives stop()
// (held in the host's callback) still finds its buffers and its PCM.
struct Stream {
    // Before the PCM, as in the driver: whichever of the two lets go of the PCM last closes it
    // before the card goes back to the sound server.
    std::shared_ptr<CardReservation> reservation;
    std::shared_ptr<CapturePcm> pcm;
    ASIOCallbacks* callbacks = nullptr;
    bool timeInfo = false;
    std::uint32_t frames = 0;       // per host buffer
    std::uint32_t pcmChannels = 0;  // interleaved in a PCM frame
    std::uint32_t container = 0;    // bytes per sample
    std::string pcmName;
    struct Channel {
        std::uint32_t index = 0;  // in the PCM frame
        std::unique_ptr<std::uint8_t[]> halves[2];
    };
    std::vector<Channel> channels;
    std::unique_ptr<std::uint8_t[]> period;  // one host buffer of interleaved PCM frames
    ASIOTime time{};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<std::uint64_t> position{0};
    std::atomic<std::uint32_t> positionTick{0};
    std::atomic<std::uint32_t> overruns{0};
};

void Deliver(Stream& s, int half) {
    if (!s.timeInfo) {
        s.callbacks->bufferSwitch(half, ASIOTrue);
        return;
    }
    std::memset(&s.time, 0, sizeof s.time);
    s.time.timeInfo.speed = 1.0;
    s.time.timeInfo.samplePosition = Split(s.position.load());
    s.time.timeInfo.systemTime = SplitStamp(std::uint64_t{s.positionTick.load()} * 1000000u);
    s.time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    s.callbacks->bufferSwitchTimeInfo(&s.time, half, ASIOTrue);
}

// Splits the period's interleaved frames into the channels' halves.
void Deinterleave(Stream& s, int half) {
    const std::uint32_t frameBytes = s.container * s.pcmChannels;
    for (Stream::Channel& channel : s.channels) {
        std::uint8_t* out = channel.halves[half].get();
        const std::uint8_t* in = s.period.get() + channel.index * s.container;
        for (std::uint32_t i = 0; i < s.frames; ++i)
            std::memcpy(out + i * s.container, in + i * frameBytes, s.container);
    }
}

std::uint32_t RunCapture(const std::shared_ptr<Stream>& stream) {
    Stream& s = *stream;
    const int waitMs = static_cast<int>(
        std::max<long long>(1, ToWallDuration(kReadSliceMs).count() / 1000));
    const std::uint32_t frameBytes = s.container * s.pcmChannels;
    std::uint32_t filled = 0;
    std::uint64_t delivered = 0;
    int half = 0;
    std::string failure;
    while (!s.stop.load()) {
        long read = s.pcm->Read(s.period.get() + filled * frameBytes, s.frames - filled, waitMs);
        if (read == -EPIPE || read == -ESTRPIPE) {
            ++s.overruns;
            const int recovered = s.pcm->Recover(static_cast<int>(read));
            if (recovered < 0) read = recovered;
            // Before anything was delivered a gap is no hole: the stream begins after it.
            else if (delivered == 0 && filled == 0) continue;
            else {
                failure = "an overrun lost samples (" + std::to_string(s.overruns.load()) + " overruns)";
                break;
            }
        }
        if (read < 0) {
            failure = "the device is gone (" + ErrorText(static_cast<int>(read)) + ")";
            break;
        }
        filled += static_cast<std::uint32_t>(read);
        if (filled < s.frames) continue;
        Deinterleave(s, half);
        s.position = s.position.load() + s.frames;
        s.positionTick = GetTickCount();
        Deliver(s, half);
        half ^= 1;
        filled = 0;
        ++delivered;
    }
    const std::string pcmName = s.pcmName;
    const std::uint64_t frames = s.position.load();
    // From here on the thread touches nothing the driver may free.
    s.ended = true;
    if (failure.empty()) return 0;
    const std::string text = "The recording from \"" + pcmName + "\" stopped after " +
                             std::to_string(frames) + " frames: " + failure +
                             ". The recording is incomplete.";
    DebugOutputA("ALSA driver: " + text + "\n");
    platform::ShowMessageBoxA(nullptr, text, kBoxCaption, platform::kMbOk | platform::kMbIconError);
    return 1;
}

struct AlsaDriver {
    AsioDriverObject object;  // first: the host holds a pointer to it
    std::atomic<std::uint32_t> references{1};
    std::string pcmName;
    bool product = false;  // the product's device (MarkProductDevices)
    std::string errorMessage;
    // Before the PCM: the PCM closes first, then the card goes back to the sound server.
    std::shared_ptr<CardReservation> reservation;
    std::shared_ptr<CapturePcm> pcm;
    Capabilities capabilities;
    std::int32_t inputs = 0;
    std::int32_t outputs = 0;
    double rate = 48000.0;
    std::mutex streamMutex;  // the stream pointer: the capture thread asks for the position
    std::shared_ptr<Stream> stream;
    std::unique_ptr<Thread> thread;
};

// The product's PCMs as the latest listing found them: a driver made from that list is the
// product's without listing the devices again.
std::mutex listedProductsLock;
std::vector<std::string> listedProducts;

AlsaDriver* Of(AsioDriverObject* self) { return reinterpret_cast<AlsaDriver*>(self); }

std::shared_ptr<Stream> CurrentStream(AlsaDriver& d) {
    std::lock_guard<std::mutex> lock(d.streamMutex);
    return d.stream;
}

// Ends the capture thread: bounded, so that a thread held in the host's callback cannot hold the
// caller. A thread that did not leave in time goes on alone and frees its stream when it ends; its
// PCM is then left to it, and this driver can no longer capture.
void EndCapture(AlsaDriver& d) {
    if (!d.thread) return;
    const std::shared_ptr<Stream> s = CurrentStream(d);
    s->stop = true;
    const std::uint32_t start = GetTickCount();
    while (!s->ended.load() && GetTickCount() - start < kStopBoundMs) Sleep(1);
    if (s->ended.load()) {
        // After ended the thread only reports; it does not wait for anything of the driver's.
        d.thread->Detach();
        d.pcm->Drop();
    } else {
        DebugOutputA("ALSA driver: the capture thread is still inside; leaving it its stream\n");
        d.thread->Detach();
        d.pcm.reset();
        d.errorMessage = "The capture thread did not end";
    }
    d.thread.reset();
}

void DisposeStream(AlsaDriver& d) {
    EndCapture(d);
    std::lock_guard<std::mutex> lock(d.streamMutex);
    d.stream.reset();
}

std::int32_t PLATFORM_COM_CALL QueryInterface(AsioDriverObject*, const AsioInterfaceId*, void** object) {
    if (object != nullptr) *object = nullptr;
    return kNoInterface;
}

std::uint32_t PLATFORM_COM_CALL AddRef(AsioDriverObject* self) { return ++Of(self)->references; }

std::uint32_t PLATFORM_COM_CALL Release(AsioDriverObject* self) {
    AlsaDriver* d = Of(self);
    const std::uint32_t left = --d->references;
    if (left == 0) {
        DisposeStream(*d);
        delete d;
    }
    return left;
}

// The reservations of the operator actions under way (DriverUseScope): a card asked for during
// one is asked for once and kept until the action and every driver that used it are done, however
// often the host loads the driver meanwhile (to list it, to open it, after the rate is set), so
// that the sound server lets go of the card once per action.
struct KeptReservations {
    std::mutex lock;
    int actions = 0;
    std::map<int, std::shared_ptr<CardReservation>> kept;  // while actions > 0
    std::map<int, std::weak_ptr<CardReservation>> held;    // by a driver, or kept
};
KeptReservations& Reservations() {
    static KeptReservations reservations;
    return reservations;
}

// The card's reservation: the one held already, else a new one (and kept while an action lasts).
std::shared_ptr<CardReservation> ShareReservation(int card, CardReservation::Outcome* outcome,
                                                  std::string* holder) {
    KeptReservations& r = Reservations();
    std::lock_guard<std::mutex> lock(r.lock);
    holder->clear();
    if (std::shared_ptr<CardReservation> held = r.held[card].lock()) {
        *outcome = CardReservation::Outcome::kReserved;
        return held;
    }
    std::shared_ptr<CardReservation> reservation = CardReservation::Acquire(card, outcome, holder);
    if (!reservation) return nullptr;
    r.held[card] = reservation;
    if (r.actions > 0) r.kept[card] = reservation;
    return reservation;
}

// A card that cannot record now will not during this action either: nothing keeps it from the
// sound server any longer than the driver that found that out.
void StopKeeping(int card) {
    KeptReservations& r = Reservations();
    std::shared_ptr<CardReservation> last;
    std::lock_guard<std::mutex> lock(r.lock);
    const auto kept = r.kept.find(card);
    if (kept == r.kept.end()) return;
    last = std::move(kept->second);
    r.kept.erase(kept);
}

// The card's reservation as given back: the driver's own goes first, then what the action kept.
void GiveBackReservation(AlsaDriver& d) {
    d.reservation.reset();
    StopKeeping(CardOfPcm(d.pcmName));
}

// A card is opened under the desktop's device reservation, as the sound servers open theirs: a
// card a server holds is asked for (a busy hw: device is the normal case on a desktop), and one
// that is free is kept from the server's monitor, which would take it back between our opens. The
// reservation lasts as long as this driver has the card open, or the action it serves goes on.
// Without a session bus, or for a PCM of no card, the PCM is opened as it is. refusal says who
// refused to release the card, or that the bus did not answer.
std::unique_ptr<CapturePcm> OpenReserved(AlsaDriver& d, int* error, std::string* refusal) {
    const int card = CardOfPcm(d.pcmName);
    if (card < 0) return CapturePcm::Open(d.pcmName, error);
    CardReservation::Outcome outcome = CardReservation::Outcome::kUnavailable;
    std::string holder;
    std::shared_ptr<CardReservation> reservation = ShareReservation(card, &outcome, &holder);
    if (outcome == CardReservation::Outcome::kRefused) {
        *error = -EBUSY;
        holder = platform::ShownPeerText(holder, kShownHolderBytes);
        *refusal = d.pcmName + " is held by " + (holder.empty() ? "another program" : holder) +
                   ", which refuses to release it";
        return nullptr;
    }
    if (outcome == CardReservation::Outcome::kNoAnswer) {
        *error = -EBUSY;
        *refusal = d.pcmName + " cannot be reserved: the desktop's session bus does not answer";
        return nullptr;
    }
    if (!reservation) return CapturePcm::Open(d.pcmName, error);
    std::unique_ptr<CapturePcm> pcm;
    const std::uint32_t start = GetTickCount();
    while (!(pcm = CapturePcm::Open(d.pcmName, error)) && *error == -EBUSY &&
           GetTickCount() - start < kReopenBoundMs)
        Sleep(kReopenPollMs);
    d.reservation = std::move(reservation);
    // A card still busy goes back at once: whoever holds it is no party to the reservation.
    if (!pcm) GiveBackReservation(d);
    return pcm;
}

std::string BusyText(const std::string& pcmName) {
    const std::string owner = platform::ShownPeerText(PcmOwner(pcmName));
    return pcmName + " is busy: " + (owner.empty() ? "another program" : owner) + " uses it";
}

ASIOBool PLATFORM_MEMBER_CALL Init(AsioDriverObject* self, void*) {
    AlsaDriver& d = *Of(self);
    if (d.pcm) return ASIOTrue;
    int error = 0;
    std::string refusal;
    std::unique_ptr<CapturePcm> pcm = OpenReserved(d, &error, &refusal);
    if (!pcm) {
        d.errorMessage = !refusal.empty() ? refusal
                         : error == -EBUSY ? BusyText(d.pcmName)
                                           : d.pcmName + ": " + ErrorText(error);
        DebugOutputA("ALSA driver: " + d.errorMessage + "\n");
        return ASIOFalse;
    }
    if (!pcm->Probe(&d.capabilities)) {
        pcm.reset();
        GiveBackReservation(d);
        d.errorMessage = d.pcmName + " offers no interleaved 24-bit capture";
        DebugOutputA("ALSA driver: " + d.errorMessage + "\n");
        return ASIOFalse;
    }
    d.pcm = std::move(pcm);
    d.inputs = static_cast<std::int32_t>(d.capabilities.maxChannels);
    d.outputs = 0;
    d.errorMessage.clear();
    return ASIOTrue;
}

void PLATFORM_MEMBER_CALL GetDriverName(AsioDriverObject* self, char* name) {
    CopyText(name, kDriverNameBytes, "ALSA " + Of(self)->pcmName);
}

std::int32_t PLATFORM_MEMBER_CALL GetDriverVersion(AsioDriverObject*) { return kDriverVersion; }

void PLATFORM_MEMBER_CALL GetErrorMessage(AsioDriverObject* self, char* text) {
    CopyText(text, kErrorMessageBytes, Of(self)->errorMessage);
}

ASIOError PLATFORM_MEMBER_CALL Start(AsioDriverObject* self) {
    AlsaDriver& d = *Of(self);
    const std::shared_ptr<Stream> s = CurrentStream(d);
    if (!s || !d.pcm) return ASE_InvalidMode;
    if (d.thread) return ASE_OK;
    const int error = d.pcm->Start();
    if (error < 0) {
        d.errorMessage = d.pcmName + " does not start: " + ErrorText(error);
        return ASE_HWMalfunction;
    }
    s->stop = false;
    s->ended = false;
    s->position = 0;
    d.thread = std::make_unique<Thread>();
    if (!d.thread->Start([s] { return RunCapture(s); })) {
        d.thread.reset();
        d.pcm->Drop();
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL Stop(AsioDriverObject* self) {
    EndCapture(*Of(self));
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL GetChannels(AsioDriverObject* self, std::int32_t* inputs,
                                           std::int32_t* outputs) {
    AlsaDriver& d = *Of(self);
    if (inputs == nullptr || outputs == nullptr) return ASE_InvalidParameter;
    if (!d.pcm) return ASE_NotPresent;
    *inputs = d.inputs;
    // The product's outputs count for the host's search of the device in both directions.
    *outputs = d.product ? kProductOutputs : d.outputs;
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL GetLatencies(AsioDriverObject* self, std::int32_t* input,
                                            std::int32_t* output) {
    if (input == nullptr || output == nullptr) return ASE_InvalidParameter;
    if (!Of(self)->pcm) return ASE_NotPresent;
    *input = *output = static_cast<std::int32_t>(kPreferredPeriod);
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL GetBufferSize(AsioDriverObject* self, std::int32_t* minSize,
                                             std::int32_t* maxSize, std::int32_t* preferredSize,
                                             std::int32_t* granularity) {
    AlsaDriver& d = *Of(self);
    if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
    if (!d.pcm) return ASE_NotPresent;
    const std::uint32_t maximum = std::min<std::uint32_t>(d.capabilities.maxPeriod, 1u << 16);
    const std::uint32_t minimum = std::min(std::max<std::uint32_t>(d.capabilities.minPeriod, 1), maximum);
    *minSize = static_cast<std::int32_t>(minimum);
    *maxSize = static_cast<std::int32_t>(maximum);
    *preferredSize = static_cast<std::int32_t>(std::clamp(kPreferredPeriod, minimum, maximum));
    *granularity = 1;
    return ASE_OK;
}

bool RateAccepted(AlsaDriver& d, double rate) {
    if (!d.pcm || rate <= 0 || rate != static_cast<double>(static_cast<unsigned>(rate))) return false;
    const unsigned channels = std::max(2u, d.capabilities.minChannels);
    return d.pcm->CanRate(d.capabilities, std::min(channels, d.capabilities.maxChannels),
                          static_cast<unsigned>(rate));
}

ASIOError PLATFORM_MEMBER_CALL CanSampleRate(AsioDriverObject* self, ASIOSampleRate rate) {
    return RateAccepted(*Of(self), rate) ? ASE_OK : ASE_NoClock;
}

ASIOError PLATFORM_MEMBER_CALL GetSampleRate(AsioDriverObject* self, ASIOSampleRate* rate) {
    if (rate == nullptr) return ASE_InvalidParameter;
    *rate = Of(self)->rate;
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL SetSampleRate(AsioDriverObject* self, ASIOSampleRate rate) {
    AlsaDriver& d = *Of(self);
    if (!RateAccepted(d, rate)) {
        char text[kErrorMessageBytes];
        std::snprintf(text, sizeof text, "%s does not record at %.0f Hz", d.pcmName.c_str(), rate);
        d.errorMessage = text;
        return ASE_NoClock;
    }
    if (d.thread) return rate == d.rate ? ASE_OK : ASE_InvalidMode;
    d.rate = rate;
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL GetClockSources(AsioDriverObject*, ASIOClockSource* clocks,
                                               std::int32_t* count) {
    if (clocks == nullptr || count == nullptr || *count < 1) return ASE_InvalidParameter;
    std::memset(clocks, 0, sizeof *clocks);
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    CopyText(clocks->name, sizeof clocks->name, "Internal");
    *count = 1;
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL SetClockSource(AsioDriverObject*, std::int32_t index) {
    return index == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError PLATFORM_MEMBER_CALL GetSamplePosition(AsioDriverObject* self, ASIOSamples* position,
                                                 ASIOTimeStamp* stamp) {
    if (position == nullptr || stamp == nullptr) return ASE_InvalidParameter;
    const std::shared_ptr<Stream> s = CurrentStream(*Of(self));
    if (!s) return ASE_NotPresent;
    *position = Split(s->position.load());
    *stamp = SplitStamp(std::uint64_t{s->positionTick.load()} * 1000000u);
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL GetChannelInfo(AsioDriverObject* self, ASIOChannelInfo* info) {
    AlsaDriver& d = *Of(self);
    if (info == nullptr) return ASE_InvalidParameter;
    if (!d.pcm) return ASE_NotPresent;
    std::int32_t inputs = 0, outputs = 0;
    GetChannels(self, &inputs, &outputs);
    const std::int32_t count = info->isInput ? inputs : outputs;
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    info->isActive = ASIOFalse;
    if (const std::shared_ptr<Stream> s = CurrentStream(d); s && info->isInput)
        for (const Stream::Channel& c : s->channels)
            if (c.index == static_cast<std::uint32_t>(info->channel)) info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = SampleTypeOf(d.capabilities.container);
    std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "In" : "Out",
                  static_cast<int>(info->channel + 1));
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL CreateBuffers(AsioDriverObject* self, ASIOBufferInfo* infos,
                                             std::int32_t count, std::int32_t bufferSize,
                                             ASIOCallbacks* callbacks) {
    AlsaDriver& d = *Of(self);
    if (!d.pcm) return ASE_NotPresent;
    if (CurrentStream(d) || d.thread) return ASE_InvalidMode;
    std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    GetBufferSize(self, &minimum, &maximum, &preferred, &granularity);
    if (infos == nullptr || callbacks == nullptr || count <= 0 || bufferSize < minimum ||
        bufferSize > maximum)
        return ASE_InvalidParameter;
    std::uint32_t highest = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        // Capture only: this driver opens no output.
        if (!infos[i].isInput || infos[i].channelNum < 0 || infos[i].channelNum >= d.inputs)
            return ASE_InvalidParameter;
        highest = std::max(highest, static_cast<std::uint32_t>(infos[i].channelNum));
    }
    auto s = std::make_shared<Stream>();
    s->reservation = d.reservation;
    s->pcm = d.pcm;
    s->callbacks = callbacks;
    s->frames = static_cast<std::uint32_t>(bufferSize);
    s->pcmChannels = std::max(highest + 1, d.capabilities.minChannels);
    s->container = ContainerBytes(d.capabilities.container);
    s->pcmName = d.pcmName;
    const int error = d.pcm->Configure(d.capabilities.container, s->pcmChannels,
                                       static_cast<unsigned>(d.rate), s->frames);
    if (error < 0) {
        d.errorMessage = d.pcmName + " refuses the stream: " + ErrorText(error);
        DebugOutputA("ALSA driver: " + d.errorMessage + "\n");
        return ASE_HWMalfunction;
    }
    s->period.reset(new std::uint8_t[std::size_t{s->frames} * s->container * s->pcmChannels]());
    s->channels.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        Stream::Channel& c = s->channels[static_cast<std::size_t>(i)];
        c.index = static_cast<std::uint32_t>(infos[i].channelNum);
        for (int half = 0; half < 2; ++half) {
            c.halves[half].reset(new std::uint8_t[std::size_t{s->frames} * s->container]());
            infos[i].buffers[half] = c.halves[half].get();
        }
    }
    s->timeInfo = callbacks->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                  callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    std::lock_guard<std::mutex> lock(d.streamMutex);
    d.stream = std::move(s);
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL DisposeBuffers(AsioDriverObject* self) {
    AlsaDriver& d = *Of(self);
    if (!CurrentStream(d)) return ASE_InvalidMode;
    DisposeStream(d);
    return ASE_OK;
}

ASIOError PLATFORM_MEMBER_CALL ControlPanel(AsioDriverObject*) { return ASE_NotPresent; }

ASIOError PLATFORM_MEMBER_CALL Future(AsioDriverObject*, std::int32_t, void*) {
    return ASE_InvalidParameter;
}

ASIOError PLATFORM_MEMBER_CALL OutputReady(AsioDriverObject*) { return ASE_NotPresent; }

const AsioDriverMethods kMethods = {
    QueryInterface, AddRef,         Release,         Init,          GetDriverName,
    GetDriverVersion, GetErrorMessage, Start,        Stop,          GetChannels,
    GetLatencies,   GetBufferSize,  CanSampleRate,   GetSampleRate, SetSampleRate,
    GetClockSources, SetClockSource, GetSamplePosition, GetChannelInfo, CreateBuffers,
    DisposeBuffers, ControlPanel,   Future,          OutputReady,
};

}  // namespace

std::vector<DriverEntry> ListDrivers() {
    std::vector<DriverEntry> entries;
    std::vector<std::string> products;
    for (const CaptureDevice& device : ListCaptureDevices()) {
        entries.push_back({device.description, kClassIdPrefix + device.pcmName, false,
                           device.product, device.product, device.usbPort});
        if (device.product) products.push_back(device.pcmName);
    }
    std::lock_guard<std::mutex> lock(listedProductsLock);
    listedProducts = std::move(products);
    return entries;
}

void BeginDriverUse() {
    KeptReservations& r = Reservations();
    std::lock_guard<std::mutex> lock(r.lock);
    ++r.actions;
}

void EndDriverUse() {
    KeptReservations& r = Reservations();
    std::map<int, std::shared_ptr<CardReservation>> ending;  // given back outside the lock
    std::lock_guard<std::mutex> lock(r.lock);
    if (r.actions > 0 && --r.actions == 0) ending.swap(r.kept);
}

AsioDriverObject* CreateDriver(const std::string& pcmName) {
    auto* driver = new AlsaDriver;
    driver->object.methods = &kMethods;
    driver->pcmName = pcmName;
    std::lock_guard<std::mutex> lock(listedProductsLock);
    driver->product = std::find(listedProducts.begin(), listedProducts.end(), pcmName) != listedProducts.end();
    return &driver->object;
}

}  // namespace sound::driver::alsa
