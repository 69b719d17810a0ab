// The simulated DSP module behind the Trevalon-200's SPI pass-through: its boot monitor (identity,
// a flash file store of 15 files and a boot image, starting the stored program) and the music
// program that runs on it.
//
// How the module talks: the host clocks a command frame in ("BOOT" or "USER", the command byte, a
// word count, big-endian words). The module works on it and, when it has an answer, lowers its
// busy line (bits of the device's GPIO input word) until the host reads the answer: either in the
// same transfer as the frame (the host asks for answer bytes with the frame), or with a later read
// that sends "RD", zeros or nothing. An answer is two lead-in bytes, the family, the command byte
// (with bit 7 set when the command failed), the word count and the words. With no answer ready
// the module clocks out 0xCC filler.
//
// The module keeps file names and dates in the 128-byte block form the host sends: byte pairs
// swapped, '*' for empty bytes; a block that was never written is all 0xFF.
//
// Written from the device's description alone: it shares no layout or constant with the library.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sync.h"
#include "sim/spi_bus.h"

namespace sim {

struct Trevalon200;

struct DspModuleOptions {
    std::uint16_t version = 258;            // boot monitor 2.58
    std::uint32_t productCode = 0x105010;   // a Ferrox 310 with USB
    std::array<std::uint8_t, 4> dspId = {0x41, 0x44, 0x53, 0x50};
    std::uint8_t memoryCode = 0x47;         // a 4 MiB flash chip
    std::uint32_t formatMs = 1500;          // erasing a file's sectors
    std::uint16_t bootSectors = 64;         // the boot image's area at the start of flash
};

class DspModule : public SpiTarget {
public:
    static constexpr unsigned kFiles = 15;
    static constexpr std::uint16_t kBootImage = 300;
    static constexpr std::uint32_t kSectorSize = 4096;
    static constexpr unsigned kAlways = ~0u;

    // line(true) raises the busy line (no answer ready), line(false) lowers it.
    using BusyLine = std::function<void(bool up)>;

    explicit DspModule(BusyLine line, DspModuleOptions options = {});
    ~DspModule() override;
    DspModule(const DspModule&) = delete;
    DspModule& operator=(const DspModule&) = delete;

    // Puts a module on the device's SPI target whose busy line is busyMask of the GPIO input word.
    static std::shared_ptr<DspModule> Attach(Trevalon200& device, std::uint16_t target,
                                             std::uint16_t busyMask, DspModuleOptions options = {});

    std::vector<std::uint8_t> Transfer(const SpiFrame& frame) override;

    // A file as the module holds it (number 1-15, or 300 for the boot image).
    struct File {
        bool allocated = false;
        std::uint16_t firstSector = 0;
        std::uint16_t sectorCount = 0;
        std::uint16_t type = 0;
        std::array<std::uint8_t, 128> block{};  // name and dates, as sent
        std::vector<std::uint8_t> data;
    };
    File FileAt(std::uint16_t number) const;
    // The name and date texts of a file's block, read the module's way.
    struct Label {
        std::string name;
        std::string modified;
        std::string created;
    };
    static Label ReadBlock(const std::array<std::uint8_t, 128>& block);
    // A file already in flash (set-up for tests).
    void PutFile(std::uint16_t number, std::uint16_t firstSector, std::uint16_t sectorCount,
                 std::uint16_t type, const Label& label, std::vector<std::uint8_t> data);
    // The names the music program lists (index 0-255).
    void PutItem(std::uint8_t index, const Label& label);

    // The latest command frames the module received (at most KeptCommands), oldest first.
    std::vector<std::vector<std::uint8_t>> Commands() const;
    // Every frame of this family and command since the last ClearCommands.
    std::size_t CountCommands(const std::string& family, std::uint8_t command) const;
    void ClearCommands();
    // How many of the latest frames Commands() keeps; a module that runs for a program's whole
    // life keeps few.
    void KeepCommands(std::size_t count);
    unsigned Commits() const;
    unsigned Runs() const;
    unsigned Resets() const;
    std::uint16_t BootFormatWord() const;
    // The music program's settings: mute, line out, source, filter, algorithm.
    std::array<std::uint16_t, 5> MusicSettings() const;

    // Fault switches.
    void AnswerFiller(unsigned answers);   // the next answers read as 0xCC filler
    void DropAnswers(unsigned commands);   // the next commands get no answer (kAlways: never)
    // The next echo answers come back with the byte at this position changed.
    void CorruptEcho(unsigned echoes, std::size_t position = 0);
    void CorruptStore(unsigned packets);   // the next data packets are stored with a byte changed
    void ReportNoMemoryChip(bool none);
    void StayBusy(bool busy);              // busy line up, commands ignored, filler read
    // The next commands of this family and byte are refused: the byte with bit 7 set, no words,
    // and nothing done.
    void Refuse(const std::string& family, std::uint8_t command, unsigned times = 1);
    // The next echoes come back with only this many words.
    void ShortenEchoes(unsigned echoes, std::size_t words);
    // Once: runs action just before the module takes the occurrence-th command of this family and
    // byte from now on (1 = the next one). It runs on the device's side of the bus, outside the
    // module's lock, so it may use the module's switches or unplug the device.
    void Before(const std::string& family, std::uint8_t command, unsigned occurrence,
                std::function<void()> action);

private:
    using Bytes = std::vector<std::uint8_t>;
    // Called with mutex_ held.
    void RememberCommand(const Bytes& frame);
    Bytes Execute(const Bytes& frame);
    Bytes Boot(std::uint8_t command, const Bytes& frame);
    Bytes User(std::uint8_t command, const Bytes& frame);
    Bytes ReadOut(std::size_t count);
    std::function<void()> TakeTrigger(const Bytes& frame);
    bool Refused(const Bytes& frame);
    void Deliver(Bytes answer, std::uint32_t afterMs);
    void SetLine();
    std::uint32_t Run();
    File* FileFor(std::uint16_t number);
    bool RangeFree(std::uint16_t number, std::uint32_t first, std::uint32_t count) const;
    std::uint32_t TotalSectors() const;

    const BusyLine line_;
    const DspModuleOptions options_;

    mutable std::mutex mutex_;
    platform::ForkRenewal forkRenewal_{[this] { platform::RenewInPlace(mutex_); }};
    std::array<File, kFiles> files_;
    File bootImage_;
    std::uint16_t writing_ = 0;  // the file that data packets go to
    std::uint16_t bootFormatWord_ = 0;
    std::map<std::uint8_t, std::array<std::uint8_t, 128>> items_;
    std::array<std::uint16_t, 5> music_{};
    unsigned commits_ = 0, runs_ = 0, resets_ = 0;
    std::deque<Bytes> commands_;
    std::size_t keptCommands_ = 4096;
    std::map<std::pair<std::string, std::uint8_t>, std::size_t> commandCounts_;

    // The answer waiting for the host, and from when it is ready.
    bool pending_ = false;
    bool ready_ = false;
    std::uint32_t readyAt_ = 0;
    Bytes answer_;

    unsigned fillerAnswers_ = 0;
    unsigned droppedAnswers_ = 0;
    unsigned corruptEchoes_ = 0;
    std::size_t corruptPosition_ = 0;
    unsigned corruptPackets_ = 0;
    bool noMemoryChip_ = false;
    bool stayBusy_ = false;
    struct Refusal {
        std::string family;
        std::uint8_t command = 0;
        unsigned times = 0;
    } refusal_;
    unsigned shortEchoes_ = 0;
    std::size_t shortEchoWords_ = 0;
    struct Trigger {
        std::string family;
        std::uint8_t command = 0;
        unsigned remaining = 0;  // commands to go; 0: none set
        std::function<void()> action;
    } trigger_;
    bool stopping_ = false;

    // Makes a delayed answer ready on time (the format's erase).
    platform::Event wake_;
    platform::Thread timer_;
};

}  // namespace sim
