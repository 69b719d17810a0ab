/*
 * Plays the DSP module at the far end of the SPI bus: Transfer takes a host frame, Execute hands
 * it to Boot or User, and the bytes they build wait in answer_ until ReadOut gives them to the
 * host. Deliver stores an answer, Run makes a delayed one ready on the timer thread, and SetLine
 * turns that state into the level of the busy line. The file store, the waiting answer, the
 * counters and the fault switches share mutex_, which is not recursive. Writing a file takes a
 * fixed order: allocate, format (which opens it), data packets, close.
 */
#include "sim/dsp_module.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "sim/trevalon200.h"

namespace sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The module's frame: family letters, command byte, word count, words (high byte first).
constexpr std::size_t kFrameFamily = 0;
constexpr std::size_t kFrameCommand = 4;
constexpr std::size_t kFrameCount = 5;
constexpr std::size_t kFrameWords = 6;
constexpr std::size_t kFamilyLetters = 4;

// What it clocks out: two lead-in bytes, then family, echo, word count, words.
constexpr std::uint8_t kLeadIn[] = {0xA5, 0x5A};
constexpr std::uint8_t kFailedBit = 0x80;
constexpr std::uint8_t kFiller = 0xCC;

// The name and date block: name at 0, dates at 64 and 84 (19 characters and a terminator).
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kBlockName = 0;
constexpr std::size_t kBlockNameSize = 64;
constexpr std::size_t kBlockModified = 64;
constexpr std::size_t kBlockCreated = 84;
constexpr std::size_t kBlockDateSize = 20;
constexpr std::uint8_t kBlockEmpty = '*';
constexpr std::uint8_t kBlockUnwritten = 0xFF;

// Where the naming command's block starts: after the file number word.
constexpr std::size_t kNamingBlock = kFrameWords + 2;
// The file-info answer: 129 words; the block at payload byte 130.
constexpr std::size_t kInfoWords = 129;
constexpr std::size_t kInfoBlock = 130;
// The boot image's first 256 bytes are its header, which the monitor rewrites at boot; its
// checksum covers what follows.
constexpr std::size_t kBootHeader = 256;
// The count byte can claim up to 255 words; an echo stops at 200, so its data is at most 400
// bytes.
constexpr std::size_t kMaxEchoWords = 200;

// These codes have a meaning only together with the family: 0x3A formats the boot image after
// "BOOT" but sets the source after "USER".
enum BootCommand : std::uint8_t {
    kRun = 0x03,
    kProduct = 0x08,
    kDsp = 0x09,
    kMemory = 0x0A,
    kVersion = 0x0B,
    kSetType = 0x28,
    kChecksum = 0x29,
    kAllocate = 0x2A,
    kTable = 0x2B,
    kNaming = 0x2C,
    kErase = 0x2D,
    kInfo = 0x2F,
    kFormat = 0x30,
    kData = 0x31,
    kClose = 0x32,
    kCommit = 0x33,
    kFormatBoot = 0x3A,
};

enum UserCommand : std::uint8_t {
    kEcho = 0x38,
    kItem = 0x39,
    kSource = 0x3A,
    kLineOut = 0x3B,
    kMute = 0x3C,
    kFilter = 0x3D,
    kAlgorithm = 0x3E,
    kReset = 0x3F,
};

bool StartsWith(const Bytes& bytes, const char* letters) {
    const std::size_t n = std::strlen(letters);
    return bytes.size() >= kFrameFamily + n && std::memcmp(bytes.data() + kFrameFamily, letters, n) == 0;
}

// Word i of the frame's parameters, 0 past its end.
std::uint16_t Word(const Bytes& frame, std::size_t i) {
    // Word 1 sits at bytes 8 and 9, so a frame of 9 bytes gives 0 for it. Callers can't tell a
    // missing word from a zero one.
    const std::size_t at = kFrameWords + 2 * i;
    if (at + 2 > frame.size()) return 0;
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

void PushWord(Bytes& bytes, std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word));
}

// The count byte is taken from the payload, so callers pass whole words, at most 255 of them. The
// largest one built here is the file-info answer: 258 bytes, count 129.
Bytes Answer(const char* family, std::uint8_t echo, const Bytes& payload) {
    Bytes bytes;
    bytes.reserve(sizeof kLeadIn + kFamilyLetters + 2 + payload.size());
    for (std::uint8_t b : kLeadIn) bytes.push_back(b);
    for (std::size_t i = 0; i < kFamilyLetters; ++i) bytes.push_back(static_cast<std::uint8_t>(family[i]));
    bytes.push_back(echo);
    bytes.push_back(static_cast<std::uint8_t>(payload.size() / 2));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes Words(std::initializer_list<std::uint16_t> words) {
    Bytes bytes;
    for (std::uint16_t w : words) PushWord(bytes, w);
    return bytes;
}

// Host byte pairs travel swapped: the second byte first.
Bytes Unswap(const std::uint8_t* wire, std::size_t count) {
    Bytes bytes(count);
    // The bytes 02 01 04 03 become 01 02 03 04. With an odd count the last byte has no partner: it
    // is not copied and stays 0.
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        bytes[i] = wire[i + 1];
        bytes[i + 1] = wire[i];
    }
    return bytes;
}

std::array<std::uint8_t, kBlockSize> Unwritten() {
    std::array<std::uint8_t, kBlockSize> block;
    block.fill(kBlockUnwritten);
    return block;
}

std::array<std::uint8_t, kBlockSize> WriteBlock(const DspModule::Label& label) {
    // The block is laid out in reading order first and swapped as a whole afterwards, so the field
    // offsets stay those of the plain text. A name "AB" ends up as 'B', 'A', '*', '*' and so on.
    std::array<std::uint8_t, kBlockSize> plain;
    plain.fill(kBlockEmpty);
    auto put = [&](std::size_t at, const std::string& text, std::size_t size) {
        // Stopping at size - 1 leaves at least one '*' behind each text, which ReadBlock needs to
        // find its end: 63 characters of a name and 19 of a date fit, and longer text is cut.
        for (std::size_t i = 0; i < text.size() && i + 1 < size; ++i) plain[at + i] = static_cast<std::uint8_t>(text[i]);
    };
    put(kBlockName, label.name, kBlockNameSize);
    put(kBlockModified, label.modified, kBlockDateSize);
    put(kBlockCreated, label.created, kBlockDateSize);
    std::array<std::uint8_t, kBlockSize> wire;
    for (std::size_t i = 0; i < kBlockSize; i += 2) {
        wire[i] = plain[i + 1];
        wire[i + 1] = plain[i];
    }
    return wire;
}

std::uint16_t Sum(const std::uint8_t* data, std::size_t count) {
    // Wrapping of the 32-bit sum does no harm, because the low 16 bits come out the same: 257
    // bytes of 0xFF add up to 65535, and one more byte of 1 gives 0.
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

}  // namespace

DspModule::DspModule(BusyLine line, DspModuleOptions options) : line_(std::move(line)), options_(options) {
    // A File starts with a block of zeros, which is not what an unwritten block looks like to the
    // host, so the 0xFF fill has to be done by hand here and again after an erase.
    for (File& file : files_) file.block = Unwritten();
    bootImage_.block = Unwritten();
    // Nothing is pending yet, so this raises the line. The thread starts last because Run uses the
    // members set up above.
    SetLine();
    timer_.Start([this] { return Run(); });
}

DspModule::~DspModule() {
    {
        // The flag is set before the event, so the woken thread is sure to see it. The lock must
        // be released before Join, since Run needs it to read the flag.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.Set();
    timer_.Join(platform::kInfinite);
}

std::shared_ptr<DspModule> DspModule::Attach(Trevalon200& device, std::uint16_t target, std::uint16_t busyMask,
                                             DspModuleOptions options) {
    // The callback holds the device weakly: the module does not keep it alive, and a line change
    // after the device is gone does nothing.
    std::weak_ptr<TrevalonDevice> weak = device.device;
    auto module = std::make_shared<DspModule>(
        [weak, busyMask](bool up) {
            if (auto d = weak.lock()) d->SetGpioInBits(busyMask, up);
        },
        options);
    device.firmware.AttachDspModule(target, module);
    return module;
}

// The busy line is down only while an answer is ready for the host.
void DspModule::SetLine() {
    // Apart from the constructor, callers hold mutex_ while the callback runs, so the callback
    // must not call the module's locking methods. StayBusy wins over a ready answer.
    if (line_) line_(stayBusy_ || !(pending_ && ready_));
}

std::uint32_t DspModule::Run() {
    constexpr std::uint32_t kIdleWaitMs = 50;
    for (;;) {
        std::uint32_t wait = kIdleWaitMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return 0;
            if (pending_ && !ready_) {
                // The signed difference keeps working when the tick counter wraps: with readyAt_
                // at 0x10 and the clock at 0xFFFFFFF0, 32 ms are left. Delays must stay below half
                // the counter's range.
                const std::int32_t left = static_cast<std::int32_t>(readyAt_ - platform::GetTickCount());
                if (left <= 0) {
                    ready_ = true;
                    SetLine();
                } else {
                    wait = std::min<std::uint32_t>(wait, static_cast<std::uint32_t>(left));
                }
            }
        }
        wake_.Wait(wait);
        // The reset comes before the next look at the state. Deliver and the destructor change the
        // state first and set the event second, so a set that is wiped out here still has its
        // change seen on the next pass.
        wake_.Reset();
    }
}

void DspModule::Deliver(Bytes answer, std::uint32_t afterMs) {
    // Replaces an answer the host has not read yet. The caller holds mutex_.
    pending_ = true;
    answer_ = std::move(answer);
    ready_ = afterMs == 0;
    readyAt_ = platform::GetTickCount() + afterMs;
    SetLine();
    // Run may be in its 50 ms idle wait; waking it lets it work out the wait for this answer's
    // time.
    if (!ready_) wake_.Set();
}

std::vector<std::uint8_t> DspModule::Transfer(const SpiFrame& frame) {
    const bool command = StartsWith(frame.tx, "BOOT") || StartsWith(frame.tx, "USER");
    if (command) {
        // The trigger is taken under the lock but run without it, so the action can call the
        // module's switches. What it changes already applies to this very command, because the
        // state is read only after the lock is taken again.
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            action = TakeTrigger(frame.tx);
        }
        if (action) action();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!command) return ReadOut(frame.rxLength);  // "RD", zeros or nothing: a read
    // A busy module neither records nor executes the command, although a trigger set with Before
    // has already counted it.
    if (stayBusy_) return Bytes(frame.rxLength, kFiller);
    RememberCommand(frame.tx);
    Bytes answer = Execute(frame.tx);
    // The command has been carried out and recorded by now; just its answer is lost, along with an
    // older one still waiting. A command that has no answer, such as run, uses up one of the count
    // too.
    if (droppedAnswers_ > 0) {
        if (droppedAnswers_ != kAlways) --droppedAnswers_;
        pending_ = false;
        SetLine();
        return Bytes(frame.rxLength, kFiller);
    }
    if (answer.empty()) return Bytes(frame.rxLength, kFiller);
    // Answer bytes asked for with the frame: the host reads the answer in the same transfer.
    if (frame.rxLength != 0) {
        // Delay 0 makes the answer ready at once, so ReadOut can take it under the same lock. A
        // format read this way does not wait for formatMs.
        Deliver(std::move(answer), 0);
        return ReadOut(frame.rxLength);
    }
    // The delay goes by the command byte, so a format that failed is held back as long as one that
    // worked. The byte may be read because a non-empty answer means the frame had its full header.
    const bool formatting = frame.tx[kFrameCommand] == kFormat && StartsWith(frame.tx, "BOOT");
    Deliver(std::move(answer), formatting ? options_.formatMs : 0);
    return {};
}

std::vector<std::uint8_t> DspModule::ReadOut(std::size_t count) {
    if (stayBusy_ || !pending_ || !ready_) return Bytes(count, kFiller);
    // The filler takes the place of a real answer, which is used up all the same: the host can't
    // get it by reading again.
    Bytes out = fillerAnswers_ > 0 ? Bytes(answer_.size(), kFiller) : answer_;
    if (fillerAnswers_ > 0) --fillerAnswers_;
    pending_ = false;
    answer_.clear();
    SetLine();
    // One read consumes the whole answer. If the host asks for 4 bytes of a 10-byte answer the
    // other 6 are gone; if it asks for 12, the last two are 0.
    out.resize(count, 0);
    return out;
}

std::function<void()> DspModule::TakeTrigger(const Bytes& frame) {
    // The length test is needed because StartsWith vouches just for the letters, not for the
    // command byte after them.
    if (trigger_.remaining == 0 || !StartsWith(frame, trigger_.family.c_str()) || frame.size() <= kFrameCommand ||
        frame[kFrameCommand] != trigger_.command)
        return {};
    // Matching commands alone count down: with occurrence 3 the first two leave 2 and 1, and the
    // third reaches 0 and hands out the action. At 0 the trigger is disarmed, so it fires once.
    if (--trigger_.remaining != 0) return {};
    return std::move(trigger_.action);
}

bool DspModule::Refused(const Bytes& frame) {
    // Reads the command byte without a length test, so it must be called after Execute has checked
    // that the header is complete.
    if (refusal_.times == 0 || !StartsWith(frame, refusal_.family.c_str()) || frame[kFrameCommand] != refusal_.command)
        return false;
    --refusal_.times;
    return true;
}

DspModule::Bytes DspModule::Execute(const Bytes& frame) {
    // A frame without its six header bytes gives an empty result, which Transfer treats as "no
    // answer".
    if (frame.size() < kFrameWords) return {};
    const std::uint8_t command = frame[kFrameCommand];
    // Tested before the dispatch, so a refused command changes no file, setting or counter. A
    // refused 0x2A is answered with 0xAA.
    if (Refused(frame)) {
        const char* family = StartsWith(frame, "BOOT") ? "BOOT" : "USER";
        return Answer(family, static_cast<std::uint8_t>(command | kFailedBit), {});
    }
    return StartsWith(frame, "BOOT") ? Boot(command, frame) : User(command, frame);
}

DspModule::File* DspModule::FileFor(std::uint16_t number) {
    // Files are numbered from 1 and stored from 0. Number 0 gives null, which lets writing_ use 0
    // for "no file open".
    if (number == kBootImage) return &bootImage_;
    if (number < 1 || number > kFiles) return nullptr;
    return &files_[number - 1];
}

std::uint32_t DspModule::TotalSectors() const {
    switch (options_.memoryCode) {
    // In sectors of 4096 bytes the three cases come to 1024, 512 and 256.
    case 0x47: return 4096 * 1024 / kSectorSize;
    case 0x46: case 0x40: case 0x41: case 0x20: case 0x61: return 2048 * 1024 / kSectorSize;
    default: return 1024 * 1024 / kSectorSize;
    }
}

// A file's sectors lie behind the boot area, inside the chip and clear of the other files.
bool DspModule::RangeFree(std::uint16_t number, std::uint32_t first, std::uint32_t count) const {
    // The callers' values come from 16-bit words, so first + count can't overflow 32 bits.
    if (count == 0 || first < options_.bootSectors || first + count > TotalSectors()) return false;
    for (unsigned n = 1; n <= kFiles; ++n) {
        const File& other = files_[n - 1];
        if (n == number || !other.allocated) continue;
        // Ranges are half-open: a file of 10 sectors at 64 covers 64 to 73, so another may begin
        // at 74 but not at 73.
        if (first < other.firstSector + other.sectorCount && other.firstSector < first + count) return false;
    }
    return true;
}

DspModule::Bytes DspModule::Boot(std::uint8_t command, const Bytes& frame) {
    const char* boot = "BOOT";
    auto ok = [&](const Bytes& payload) { return Answer(boot, command, payload); };
    auto failed = [&] { return Answer(boot, static_cast<std::uint8_t>(command | kFailedBit), {}); };
    // Word 0 is a file number for the file commands alone. For a data packet it is the first data
    // word, and file and isFile mean nothing there.
    const std::uint16_t number = Word(frame, 0);
    File* file = FileFor(number);
    const bool isFile = file != nullptr && number != kBootImage;
    switch (command) {
    case kRun:
        ++runs_;
        // An empty result is not an empty answer: the host gets nothing to read, while ok({})
        // sends the echo with a word count of 0.
        return {};
    case kVersion:
        return ok(Words({options_.version, 0}));
    case kProduct:
        return ok(Words({static_cast<std::uint16_t>(options_.productCode >> 16),
                         static_cast<std::uint16_t>(options_.productCode)}));
    case kDsp:
        return ok(Bytes(options_.dspId.begin(), options_.dspId.end()));
    case kMemory:
        if (noMemoryChip_) return ok(Bytes(4, 0xFF));
        return ok({0x1F, 0x27, options_.memoryCode, 0x01});
    case kTable: {
        Bytes payload;
        // The table has a row of five words for each of the 15 files, 75 words in all, whether
        // allocated or not; a free row has number 0. Its third word is the first sector after the
        // file, and the last rounds up, so 4097 bytes use 2 sectors.
        for (unsigned n = 1; n <= kFiles; ++n) {
            const File& f = files_[n - 1];
            const std::uint16_t used =
                static_cast<std::uint16_t>((f.data.size() + kSectorSize - 1) / kSectorSize);
            for (std::uint16_t w : {f.allocated ? static_cast<std::uint16_t>(n) : std::uint16_t{0}, f.firstSector,
                                    static_cast<std::uint16_t>(f.firstSector + f.sectorCount), f.sectorCount, used})
                PushWord(payload, w);
        }
        return ok(payload);
    }
    case kInfo: {
        if (!isFile || !file->allocated) return Answer(boot, static_cast<std::uint8_t>(command | kFailedBit), Words({number}));
        // Eight words fill 16 bytes; zeros then pad up to byte 130, where the 128-byte block goes,
        // which makes 258 bytes or 129 words. The data size is split high word first.
        Bytes payload = Words({number, file->firstSector, static_cast<std::uint16_t>(file->firstSector + file->sectorCount),
                               file->sectorCount, file->type,
                               static_cast<std::uint16_t>(file->data.size() >> 16),
                               static_cast<std::uint16_t>(file->data.size()), Sum(file->data.data(), file->data.size())});
        payload.resize(kInfoBlock, 0);
        payload.insert(payload.end(), file->block.begin(), file->block.end());
        payload.resize(2 * kInfoWords, 0);
        return ok(payload);
    }
    case kAllocate:
        // A file that is already allocated can't be moved or resized this way; it has to be erased
        // first, which also frees its sectors for RangeFree.
        if (!isFile || file->allocated || !RangeFree(number, Word(frame, 1), Word(frame, 2))) return failed();
        file->allocated = true;
        file->firstSector = Word(frame, 1);
        file->sectorCount = Word(frame, 2);
        return ok(Words({number, file->firstSector, file->sectorCount}));
    case kErase:
        if (!isFile) return failed();
        *file = File{};
        file->block = Unwritten();
        // Closes the file if it was open, so that later data packets fail instead of filling an
        // erased file.
        if (writing_ == number) writing_ = 0;
        return ok(Words({number}));
    case kSetType:
        if (!isFile || !file->allocated) return failed();
        file->type = Word(frame, 1);
        return ok(Words({number, file->type}));
    case kNaming:
        // The block starts at byte 8, so the frame needs 136 bytes. It is stored as sent, still
        // swapped; ReadBlock undoes that.
        if (!isFile || !file->allocated || frame.size() < kNamingBlock + kBlockSize) return failed();
        std::copy(frame.begin() + kNamingBlock, frame.begin() + kNamingBlock + kBlockSize, file->block.begin());
        return ok(Words({number}));
    case kCommit:
        ++commits_;
        return ok({});
    case kFormat:
        if (!isFile || !file->allocated) return failed();
        // Sectors, type and name stay; the contents go. Formatting also opens the file for data
        // packets and silently takes over from a file that was still open.
        file->data.clear();
        writing_ = number;
        return ok(Words({number}));
    case kFormatBoot:
        // Here word 0 is not checked as a file number: whatever it holds is kept for
        // BootFormatWord and sent back.
        bootFormatWord_ = number;
        bootImage_.data.clear();
        writing_ = kBootImage;
        return ok(Words({number}));
    case kData: {
        File* target = FileFor(writing_);
        // The declared count is limited to what the frame carries: a count of 100 in a frame with
        // 20 data bytes stores 20.
        const std::size_t bytes = std::min<std::size_t>(2u * frame[kFrameCount], frame.size() - kFrameWords);
        const std::size_t room = writing_ == kBootImage ? std::size_t{options_.bootSectors} * kSectorSize
                                 : target != nullptr ? std::size_t{target->sectorCount} * kSectorSize : 0;
        // A packet that would overrun the file's sectors is refused whole, with no part of it
        // stored. With 64 boot sectors the boot image has room for 262144 bytes.
        if (target == nullptr || target->data.size() + bytes > room) return failed();
        Bytes data = Unswap(frame.data() + kFrameWords, bytes);
        // The packet is still answered as good, so the host can notice the flipped bit just by a
        // checksum, which moves by 1.
        if (corruptPackets_ > 0 && !data.empty()) {
            --corruptPackets_;
            data.front() ^= 0x01;
        }
        target->data.insert(target->data.end(), data.begin(), data.end());
        return ok({});
    }
    case kClose:
        // The null test matters when nothing is open: number 0 would then equal writing_, but
        // FileFor has no file 0.
        if (file == nullptr || number != writing_) return failed();
        writing_ = 0;
        return ok(Words({number}));
    case kChecksum: {
        if (file == nullptr) return failed();
        // A boot image shorter than its header leaves nothing to add, so its sum is 0. The
        // file-info answer, in contrast, sums a file from its first byte.
        const std::size_t skip = number == kBootImage ? std::min(kBootHeader, file->data.size()) : 0;
        return ok(Words({number, Sum(file->data.data() + skip, file->data.size() - skip)}));
    }
    default:
        return failed();
    }
}

DspModule::Bytes DspModule::User(std::uint8_t command, const Bytes& frame) {
    const char* user = "USER";
    // The slots follow the order that MusicSettings returns. The stored value is read back into
    // the answer.
    auto setting = [&](std::size_t slot) {
        music_[slot] = Word(frame, 0);
        return Answer(user, command, Words({music_[slot]}));
    };
    switch (command) {
    case kMute: return setting(0);
    case kLineOut: return setting(1);
    case kSource: return setting(2);
    case kFilter: return setting(3);
    case kAlgorithm: return setting(4);
    case kReset:
        ++resets_;
        music_ = {};
        return {};
    case kItem: {
        // The lookup uses the low byte of the word, but the answer repeats the whole word. An
        // index without a name gets a block of 0xFF.
        const auto found = items_.find(static_cast<std::uint8_t>(Word(frame, 0)));
        const std::array<std::uint8_t, kBlockSize> block = found != items_.end() ? found->second : Unwritten();
        Bytes payload = Words({Word(frame, 0)});
        payload.insert(payload.end(), block.begin(), block.end());
        return Answer(user, command, payload);
    }
    case kEcho: {
        const std::size_t count = std::min<std::size_t>(frame[kFrameCount], kMaxEchoWords);
        Bytes data(frame.begin() + kFrameWords,
                   frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), kFrameWords + 2 * count)));
        // Words that the count claims but the frame lacks come back as zeros.
        data.resize(2 * count, 0);
        if (shortEchoes_ > 0) {
            --shortEchoes_;
            data.resize(std::min(data.size(), 2 * shortEchoWords_));
        }
        // The position is tested against the echo after shortening. If it lies beyond the end, the
        // echo goes out unchanged and the fault waits for a longer one.
        if (corruptEchoes_ > 0 && corruptPosition_ < data.size()) {
            --corruptEchoes_;
            data[corruptPosition_] ^= 0x5A;
        }
        return Answer(user, command, data);
    }
    default:
        return Answer(user, static_cast<std::uint8_t>(command | kFailedBit), {});
    }
}

DspModule::File DspModule::FileAt(std::uint16_t number) const {
    // Returns a copy, so the caller can look at it while the bus goes on. An unknown number gives
    // an unallocated File.
    std::lock_guard<std::mutex> lock(mutex_);
    if (number == kBootImage) return bootImage_;
    if (number < 1 || number > kFiles) return {};
    return files_[number - 1];
}

DspModule::Label DspModule::ReadBlock(const std::array<std::uint8_t, 128>& block) {
    std::array<std::uint8_t, kBlockSize> plain;
    for (std::size_t i = 0; i < kBlockSize; i += 2) {
        plain[i] = block[i + 1];
        plain[i + 1] = block[i];
    }
    auto text = [&](std::size_t at, std::size_t size) {
        std::string s;
        for (std::size_t i = at; i < at + size; ++i) {
            const std::uint8_t c = plain[i];
            // An unwritten block gives three empty texts. A text that itself holds a '*' ends
            // there.
            if (c == 0 || c == kBlockEmpty || c == kBlockUnwritten) break;
            s += static_cast<char>(c);
        }
        return s;
    };
    return {text(kBlockName, kBlockNameSize), text(kBlockModified, kBlockDateSize), text(kBlockCreated, kBlockDateSize)};
}

void DspModule::PutFile(std::uint16_t number, std::uint16_t firstSector, std::uint16_t sectorCount, std::uint16_t type,
                        const Label& label, std::vector<std::uint8_t> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does not go through RangeFree, so the caller has to pick sectors that are clear of other
    // files. The boot image can't be set here.
    if (number < 1 || number > kFiles) return;
    File& file = files_[number - 1];
    file.allocated = true;
    file.firstSector = firstSector;
    file.sectorCount = sectorCount;
    file.type = type;
    file.block = WriteBlock(label);
    file.data = std::move(data);
}

void DspModule::PutItem(std::uint8_t index, const Label& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[index] = WriteBlock(label);
}

void DspModule::RememberCommand(const Bytes& frame) {
    // Counts are kept apart from the frames, so CountCommands stays right after old frames have
    // been dropped or when none are kept.
    if (frame.size() > kFrameCommand)
        ++commandCounts_[{std::string(frame.begin() + kFrameFamily, frame.begin() + kFrameCommand), frame[kFrameCommand]}];
    // Without this return a limit of 0 would pop from an empty deque.
    if (keptCommands_ == 0) return;
    if (commands_.size() >= keptCommands_) commands_.pop_front();
    commands_.push_back(frame);
}

void DspModule::KeepCommands(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    keptCommands_ = count;
    while (commands_.size() > keptCommands_) commands_.pop_front();
}

std::vector<std::vector<std::uint8_t>> DspModule::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

std::size_t DspModule::CountCommands(const std::string& family, std::uint8_t command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = commandCounts_.find({family, command});
    return found != commandCounts_.end() ? found->second : 0;
}

void DspModule::ClearCommands() {
    // The counters behind Commits, Runs and Resets are not touched.
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    commandCounts_.clear();
}

unsigned DspModule::Commits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commits_;
}

unsigned DspModule::Runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

unsigned DspModule::Resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

std::uint16_t DspModule::BootFormatWord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootFormatWord_;
}

std::array<std::uint16_t, 5> DspModule::MusicSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return music_;
}

void DspModule::AnswerFiller(unsigned answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    fillerAnswers_ = answers;
}

void DspModule::DropAnswers(unsigned commands) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces what was left of an earlier count rather than adding to it, as the other fault
    // counts do.
    droppedAnswers_ = commands;
}

void DspModule::CorruptEcho(unsigned echoes, std::size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptEchoes_ = echoes;
    corruptPosition_ = position;
}

void DspModule::CorruptStore(unsigned packets) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptPackets_ = packets;
}

void DspModule::ReportNoMemoryChip(bool none) {
    std::lock_guard<std::mutex> lock(mutex_);
    noMemoryChip_ = none;
}

void DspModule::StayBusy(bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    stayBusy_ = busy;
    // Applied at once. An answer that was waiting is kept, so the line goes down again for it when
    // the module stops being busy.
    SetLine();
}

void DspModule::Refuse(const std::string& family, std::uint8_t command, unsigned times) {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one refusal at a time; a new one replaces the old even if some of its times were
    // left.
    refusal_ = {family, command, times};
}

void DspModule::ShortenEchoes(unsigned echoes, std::size_t words) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortEchoes_ = echoes;
    shortEchoWords_ = words;
}

void DspModule::Before(const std::string& family, std::uint8_t command, unsigned occurrence,
                       std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces a trigger that has not fired yet. Occurrence 0 leaves none set.
    trigger_ = {family, command, occurrence, std::move(action)};
}

}  // namespace sim
