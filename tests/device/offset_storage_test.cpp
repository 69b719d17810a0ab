// The DC offsets in the device's SPI memory: the transfers on the simulated SPI bus, the validity
// rules, and saves that must not be reported as done when they were not.
#include <atomic>
#include <climits>
#include <optional>
#include <thread>

#include "device/offset_record.h"
#include "platform/byte_order.h"
#include "tests/device/daq_fixture.h"

namespace {

using testsupport::DaqTest;
using Bytes = std::vector<std::uint8_t>;

// Sits on SPI target 2 in front of the memory and notes every transfer with its platform time.
class RecordingTarget : public sim::SpiTarget {
public:
    struct Transfer {
        sim::SpiFrame frame;
        std::uint32_t tick;
    };
    explicit RecordingTarget(sim::SpiMemory& memory) : memory_(memory) {}
    std::vector<std::uint8_t> Transfer(const sim::SpiFrame& frame) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            transfers_.push_back({frame, platform::GetTickCount()});
        }
        return memory_.Transfer(frame);
    }
    std::vector<struct Transfer> Transfers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return transfers_;
    }
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> sent;
        for (const auto& t : Transfers()) sent.push_back(t.frame.tx);
        return sent;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        transfers_.clear();
    }

private:
    sim::SpiMemory& memory_;
    mutable std::mutex mutex_;
    std::vector<struct Transfer> transfers_;
};

Bytes Le32(std::int32_t value) {
    Bytes bytes(4);
    platform::WriteLe32(bytes.data(), static_cast<std::uint32_t>(value));
    return bytes;
}

class OffsetTest : public DaqTest {
protected:
    void SetUp() override {
        DaqTest::SetUp();
        bus = std::make_shared<RecordingTarget>(firmware->CalibrationMemory());
        firmware->AttachSpiTarget(brindle::offset_record::kTarget, bus);
    }
    sim::SpiMemory& memory() { return firmware->CalibrationMemory(); }
    std::int32_t StoredWord(std::uint8_t address) {
        const Bytes bytes = memory().Peek(address, 4);
        return static_cast<std::int32_t>(platform::ReadLe32(bytes.data()));
    }
    // The transfers that are not status reads, as sent.
    std::vector<Bytes> SentWithoutStatus() {
        std::vector<Bytes> sent;
        for (const auto& tx : bus->Sent())
            if (tx != Bytes{brindle::offset_record::kReadStatus}) sent.push_back(tx);
        return sent;
    }

    std::shared_ptr<RecordingTarget> bus;
};

TEST(OffsetRecordTest, TransfersLaidOutByteByByte) {
    using namespace brindle::offset_record;
    struct Case {
        const char* name;
        Bytes built;
        Bytes expected;
    };
    auto bytes = [](const auto& array) { return Bytes(array.begin(), array.end()); };
    const std::vector<Case> cases = {
        {"write 1234 at 42", bytes(MakeWriteTransfer(42, 1234)), {0x02, 0x2A, 0xD2, 0x04, 0x00, 0x00}},
        {"write -5678 at 50", bytes(MakeWriteTransfer(50, -5678)), {0x02, 0x32, 0xD2, 0xE9, 0xFF, 0xFF}},
        {"write INT_MIN", bytes(MakeWriteTransfer(42, INT_MIN)), {0x02, 0x2A, 0x00, 0x00, 0x00, 0x80}},
        {"read 42", bytes(MakeReadTransfer(42)), {0x03, 0x2A}},
        {"read 50", bytes(MakeReadTransfer(50)), {0x03, 0x32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(OffsetRecordTest, ValidityOfStoredWordsAndOfOffsetsToStore) {
    using namespace brindle::offset_record;
    struct Case {
        std::int32_t value;
        std::int32_t read;    // what a stored word means
        std::int32_t stored;  // what is stored for an offset
    };
    const std::vector<Case> cases = {
        {0, 0, 0},           {1234, 1234, 1234},     {-5678, -5678, -5678},
        {83886, 83886, 83886}, {-83886, -83886, -83886}, {83887, 0, 0},
        {-83887, 0, 0},      {131072, 0, 0},         {-1, 0, -1},
        {INT_MIN, 0, 0},     {INT_MAX, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(OffsetFromStoredWord(c.value), c.read);
        EXPECT_EQ(StoredWordForOffset(c.value), c.stored);
    }
}

TEST_F(OffsetTest, SavingPutsBothWordsOnTheBusTwoSecondsApartAndReadsThemBack) {
    ConnectFresh();
    EXPECT_TRUE(daq->SaveOffsets(1234, -5678));

    const std::vector<Bytes> expected = {
        {0x06}, {0x02, 0x2A, 0xD2, 0x04, 0x00, 0x00}, {0x03, 0x2A},
        {0x06}, {0x02, 0x32, 0xD2, 0xE9, 0xFF, 0xFF}, {0x03, 0x32},
    };
    EXPECT_EQ(SentWithoutStatus(), expected);
    // Every transfer as the memory expects it: target 2, gpio mask 0, control word 0x0101,
    // parameter A 3, parameter B 25 for data and 10 for one-byte commands.
    const auto transfers = bus->Transfers();
    std::uint32_t leftWrite = 0, rightWrite = 0, leftLast = 0, rightEnable = 0;
    for (const auto& t : transfers) {
        const std::uint8_t command = t.frame.tx.at(0);
        const bool oneByte = t.frame.tx.size() == 1;
        EXPECT_EQ(t.frame.target, 2);
        EXPECT_EQ(t.frame.gpioMask, 0);
        EXPECT_EQ(t.frame.controlWord, 0x0101);
        EXPECT_EQ(t.frame.paramA, 3);
        EXPECT_EQ(t.frame.paramB, oneByte ? 10 : 25);
        EXPECT_EQ(t.frame.rxLength, command == 0x03 ? 4 : command == 0x05 ? 1 : 0);
        if (command == 0x02) (t.frame.tx[1] == 42 ? leftWrite : rightWrite) = t.tick;
        if (rightWrite == 0 && command != 0x06) leftLast = t.tick;
        if (command == 0x06 && leftWrite != 0 && rightEnable == 0) rightEnable = t.tick;
    }
    EXPECT_GE(rightWrite - leftWrite, brindle::CDaqDevice::kOffsetWritePauseMs);
    EXPECT_GE(rightEnable - leftLast, brindle::CDaqDevice::kOffsetWritePauseMs);
    // Each write waited for its write cycle with status reads.
    EXPECT_GE(bus->Sent().size(), expected.size() + 2);

    EXPECT_EQ(memory().Peek(42, 4), Le32(1234));
    EXPECT_EQ(memory().Peek(50, 4), Le32(-5678));
    EXPECT_EQ(daq->ReadOffset(0), 1234);
    EXPECT_EQ(daq->ReadOffset(1), -5678);
}

TEST_F(OffsetTest, OffsetsBeyondTheLimitAreStoredAsZero) {
    ConnectFresh();
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {83886, 83886}, {-83886, -83886}, {83887, 0}, {-83887, 0}, {INT_MIN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        memory().Poke(42, {0x11, 0x11, 0x11, 0x11});
        memory().Poke(50, {0x22, 0x22, 0x22, 0x22});
        EXPECT_TRUE(daq->SaveOffsets(c.first, c.first));
        EXPECT_EQ(StoredWord(42), c.second);
        EXPECT_EQ(StoredWord(50), c.second);
    }
}

TEST_F(OffsetTest, StoredWordsReadAsOffsetsOnlyWithinTheLimit) {
    ConnectFresh();
    struct Case {
        const char* name;
        std::uint8_t address;
        std::int32_t channel;
        Bytes stored;
        std::int32_t read;
    };
    const std::vector<Case> cases = {
        {"erased word, left", 42, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"131,072, right", 50, 1, {0x00, 0x00, 0x02, 0x00}, 0},
        {"83,886, left", 42, 0, {0xAE, 0x47, 0x01, 0x00}, 83886},
        {"-83,886, right", 50, 1, {0x52, 0xB8, 0xFE, 0xFF}, -83886},
        {"83,887, left", 42, 0, {0xAF, 0x47, 0x01, 0x00}, 0},
        {"most negative, right", 50, 1, {0x00, 0x00, 0x00, 0x80}, 0},
        {"-1234, left", 42, 0, {0x2E, 0xFB, 0xFF, 0xFF}, -1234},
        {"5 under a non-zero top byte, left", 42, 0, {0x05, 0x00, 0x00, 0x01}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory().Poke(c.address, c.stored);
        bus->Clear();
        EXPECT_EQ(daq->ReadOffset(c.channel), c.read);
        EXPECT_EQ(bus->Sent(), (std::vector<Bytes>{{0x03, c.address}}));
    }
}

TEST_F(OffsetTest, UnknownChannelReadsZeroWithoutATransfer) {
    ConnectFresh();
    memory().Poke(42, Le32(100));
    for (const std::int32_t channel : {2, -1, 42}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(daq->ReadOffset(channel), 0);
    }
    EXPECT_EQ(CountCalls("WriteSPIEx(03 2A)"), 0u);
    EXPECT_TRUE(bus->Sent().empty());
}

// A read whose transfer fails reads as 0, whatever the memory holds.
TEST_F(OffsetTest, FailedReadReadsZero) {
    struct Failure {
        const char* name;
        std::function<void(sim::TrevalonDevice&, bool)> set;
    };
    const std::vector<Failure> failures = {
        {"no answer", [](sim::TrevalonDevice& d, bool on) { d.IgnoreCommand(tessel::CmdSpiTransfer, on); }},
        {"answer without data", [](sim::TrevalonDevice& d, bool on) { d.AnswerWithoutData(tessel::CmdSpiTransfer, on); }},
        {"command error", [](sim::TrevalonDevice& d, bool on) { if (on) d.FailNextCommand(); }},
    };
    ConnectFresh();
    memory().Poke(42, Le32(1234));
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        ASSERT_EQ(daq->ReadOffset(0), 1234);
        failure.set(*device, true);
        {
            // The library's wait for an answer is expected to run out.
            testsupport::FastClock fast(kRunOutClockRate);
            EXPECT_EQ(daq->ReadOffset(0), 0);
        }
        failure.set(*device, false);
    }
}

class OffsetAbsentTest : public OffsetTest {
protected:
    bool PluggedAtStart() override { return false; }
};

TEST_F(OffsetAbsentTest, NoConnectionReadsZeroAndSavesNothing) {
    daq->Connect();
    ClearCalls();
    EXPECT_EQ(daq->ReadOffset(0), 0);
    EXPECT_FALSE(daq->SaveOffsets(1, 2));
    EXPECT_EQ(CallNames(), Calls{});
}

// ---- Saves that did not happen ------------------------------------------------------------

// A save is done only when both words are: a left word the memory did not take fails the save,
// though the right one was stored.
TEST_F(OffsetTest, SaveWhoseLeftWordWasNotTakenReportsFailure) {
    ConnectFresh();
    memory().Poke(42, Le32(11));
    memory().Poke(50, Le32(22));
    int enables = 0;
    BeforeEachCall([&](const std::string& call) {
        if (call == "WriteSPIEx(06)") memory().DropWriteEnables(++enables == 1);
    });
    EXPECT_FALSE(daq->SaveOffsets(1234, -5678));
    BeforeEachCall({});
    EXPECT_EQ(enables, 2);
    EXPECT_EQ(StoredWord(42), 11);
    EXPECT_EQ(StoredWord(50), -5678);
}

struct MemoryFault {
    const char* name;
    std::function<void(sim::SpiMemory&)> apply;
};

TEST_F(OffsetTest, SaveThatTheMemoryDidNotTakeReportsFailure) {
    const std::vector<MemoryFault> faults = {
        {"lost write enable", [](sim::SpiMemory& m) { m.DropWriteEnables(true); }},
        {"memory ignores the write", [](sim::SpiMemory& m) { m.WriteProtect(true); }},
    };
    ConnectFresh();
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        memory().Poke(42, Le32(11));
        memory().Poke(50, Le32(22));
        fault.apply(memory());
        bus->Clear();
        EXPECT_FALSE(daq->SaveOffsets(1234, -5678));
        // Both writes were still made, each followed by its read-back.
        const std::vector<Bytes> expected = {
            {0x06}, {0x02, 0x2A, 0xD2, 0x04, 0x00, 0x00}, {0x03, 0x2A},
            {0x06}, {0x02, 0x32, 0xD2, 0xE9, 0xFF, 0xFF}, {0x03, 0x32},
        };
        EXPECT_EQ(SentWithoutStatus(), expected);
        EXPECT_EQ(daq->ReadOffset(0), 11);
        EXPECT_EQ(daq->ReadOffset(1), 22);
        memory().DropWriteEnables(false);
        memory().WriteProtect(false);
    }
}

// A memory that never ends its write cycle: the status poll gives up after its limit. The write
// runs beside the test, so that a poll without an end fails the test instead of hanging it.
TEST_F(OffsetTest, MemoryStuckInItsWriteCycleFailsTheWriteAfterTheLimit) {
    ConnectFresh();
    memory().StickAfterNextWrite(true);
    std::atomic<bool> done{false};
    bool written = true;
    std::uint32_t took = 0;
    std::thread writer([&] {
        const std::uint32_t start = platform::GetTickCount();
        written = daq->WriteSpiWord(42, 1234);
        took = platform::GetTickCount() - start;
        done = true;
    });
    const bool ended = testsupport::WaitPatiently([&] { return done.load(); });
    memory().StickAfterNextWrite(false);  // lets a poll without an end finish
    writer.join();
    ASSERT_TRUE(ended) << "the status poll did not end while the memory stayed busy";
    EXPECT_FALSE(written);
    EXPECT_GE(took, brindle::CDaqDevice::kWriteCycleLimitMs);
    const auto sent = bus->Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.back(), Bytes{0x05});  // no read-back of a write that never ended
}

// The library fails the write enable itself when the device stays busy: no data is sent.
TEST_F(OffsetTest, FailedWriteEnableSendsNoData) {
    ConnectFresh();
    device->StayBusy(true);
    // Reports built before the switch may still be on their way: wait until the library saw one.
    ASSERT_TRUE(testsupport::WaitPatiently(
        [] { return (tessel::State().statusByte.load() & tessel::kStatusBusyMask) != 0; }));
    {
        // The library's busy wait is expected to run out.
        testsupport::FastClock fast(kRunOutClockRate);
        EXPECT_FALSE(daq->WriteSpiWord(42, 1234));
    }
    device->StayBusy(false);
    EXPECT_EQ(CountCalls("WriteSPIEx(06)"), 1u);
    EXPECT_EQ(CountCalls("WriteSPIEx(02 2A D2 04 00 00)"), 0u);
    EXPECT_TRUE(bus->Sent().empty());
}

// The device leaves the bus at a step of the save: the save fails, its status polls end with the
// first failed status read, and each address holds its old or its new word, never a mix.
TEST_F(OffsetTest, DeviceLostMidSaveFailsAndLeavesWholeWords) {
    struct Cut {
        const char* beforeCall;
        int occurrence;
    };
    const std::vector<Cut> cuts = {
        {"WriteSPIEx(06)", 1},
        {"WriteSPIEx(02 2A D2 04 00 00)", 1},
        {"WriteSPIEx(05)", 1},
        {"WriteSPIEx(03 2A)", 1},
        {"WriteSPIEx(06)", 2},
        {"WriteSPIEx(02 32 D2 E9 FF FF)", 1},
        {"WriteSPIEx(03 32)", 1},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string(cut.beforeCall) + " #" + std::to_string(cut.occurrence));
        // A new device each time, with the old words stored.
        DestroyInRealTime();
        device->Unplug();
        ReleasedByTheLibrary(*device);
        trevalon = std::make_unique<sim::Trevalon200>();
        device = trevalon->device;
        firmware = &trevalon->firmware;
        watched = device;
        bus = std::make_shared<RecordingTarget>(firmware->CalibrationMemory());
        firmware->AttachSpiTarget(brindle::offset_record::kTarget, bus);
        memory().Poke(42, Le32(11));
        memory().Poke(50, Le32(22));
        device->Plug();
        daq = std::make_unique<brindle::CDaqDevice>();
        ConnectFresh();

        int seen = 0;
        std::size_t statusReadsAfterCut = 0;
        bool cutDone = false;
        // Without the device every later wait of the library runs out.
        std::optional<testsupport::FastClock> runOut;
        BeforeEachCall([&](const std::string& call) {
            if (cutDone && call == "WriteSPIEx(05)") ++statusReadsAfterCut;
            if (call == cut.beforeCall && ++seen == cut.occurrence) {
                device->Unplug();
                runOut.emplace(kRunOutClockRate);
                cutDone = true;
                if (call == "WriteSPIEx(05)") ++statusReadsAfterCut;
            }
        });
        EXPECT_FALSE(daq->SaveOffsets(1234, -5678));
        BeforeEachCall({});
        runOut.reset();
        ASSERT_TRUE(cutDone);
        // One failed status read per write at most: the poll does not spin on a lost device.
        EXPECT_LE(statusReadsAfterCut, 2u);
        const std::int32_t left = StoredWord(42), right = StoredWord(50);
        EXPECT_TRUE(left == 11 || left == 1234) << left;
        EXPECT_TRUE(right == 22 || right == -5678) << right;
    }
}

}  // namespace
