// The simulated station through the library's own switch, as a program gets it: this program runs
// with TESSEL_SIMULATE=1, TESSEL_SIMULATE_UNITS=3, TESSEL_SIMULATE_STATE and
// TESSEL_SIMULATE_UNPLUGGED set (tests/tessel/CMakeLists.txt). Each unit is found by its serial
// number without opening it, opened by its entry, keeps its own state file, and is unplugged and
// plugged again from outside through the unplug file; hot-plug callbacks report it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/utf16.h"
#include "tessel/hotplug.h"
#include "tessel/tessel.h"
#include "tests/support/capture.h"

namespace {

using testsupport::WaitPatiently;

// Well above the three units the station has, so a stray extra unit still shows up in the size
// checks instead of being cut off.
constexpr std::uint32_t kCapacity = 16;

std::string Utf8(const char16_t* text) { return platform::Utf16ToUtf8(text); }

// An unset variable reads as an empty string, the same as one set to nothing.
std::string Variable(const char* name) {
    const auto value = platform::GetEnvironmentVariable(name);
    return value ? *value : std::string();
}

// Writes the unplug file whole: a new file renamed over it.
void Unplug(const std::string& serials) {
    const std::string path = Variable("TESSEL_SIMULATE_UNPLUGGED");
    // The bytes go out as given, so an empty string leaves an empty file, which names no unit and
    // so plugs all of them in again. A failed assertion here only returns from this helper; the
    // calling test records the failure but runs on.
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::vector<std::uint8_t>(serials.begin(), serials.end())).ok());
}

// serial -> entry of the units listed now.
std::map<std::string, HIDDeviceEntry> UnitsBySerial() {
    HIDDeviceEntry table[kCapacity];
    const std::uint32_t found = EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table, kCapacity);
    std::map<std::string, HIDDeviceEntry> units;
    // The returned count is bounded by the capacity as well, so a count larger than the table
    // cannot lead to a read past its end.
    for (std::uint32_t i = 0; i < found && i < kCapacity; ++i) {
        TesselDeviceIdentity identity;
        // A unit whose identity cannot be read is left out, and two units with the same serial
        // would share one slot. The size of the map is therefore the number of distinct,
        // identifiable units, which is what the tests wait on.
        if (GetUSBHIDDeviceIdentity(&table[i], &identity) == 1) units[Utf8(identity.serialNumber)] = table[i];
    }
    return units;
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The station follows the file with a delay, so each test starts by clearing it and
        // waiting until all three units are listed again.
        Unplug("");
        ASSERT_TRUE(WaitPatiently([] { return UnitsBySerial().size() == 3; }));
    }
    void TearDown() override {
        testsupport::FastClock realTime(1.0);
        // Closes whichever unit the test left open before the unplug file is reset.
        DestroyHIDUSBPacket();
        Unplug("");
    }
    testsupport::DebugCapture debug;
};

TEST_F(StationTest, EveryUnitIsFoundByItsSerialAndOpenedByItsEntry) {
    const std::map<std::string, std::string> ports = {
        {"SIM0000001", "sim-1"}, {"SIM0000002", "sim-2"}, {"SIM0000003", "sim-3"}};
    const auto units = UnitsBySerial();
    ASSERT_EQ(units.size(), 3u);
    // No close comes between the rounds: each open has to take over from the unit opened in the
    // round before.
    for (const auto& [serial, port] : ports) {
        SCOPED_TRACE(serial);
        ASSERT_EQ(units.count(serial), 1u);
        const HIDDeviceEntry& entry = units.at(serial);
        TesselDeviceIdentity identity;
        ASSERT_EQ(GetUSBHIDDeviceIdentity(&entry, &identity), 1);
        EXPECT_EQ(Utf8(identity.usbPort), port);
        {
            testsupport::PatientOpen patient;
            ASSERT_EQ(InitializeHIDUSBPacket(&entry), 1) << TesselGetLastError();
        }
        // This serial is asked of the open unit, not of its entry, so a match shows that the entry
        // led to the right device.
        char16_t opened[TESSEL_MAX_SERIAL_NUMBER] = {};
        ASSERT_EQ(GetSerialNumberString(opened, TESSEL_MAX_SERIAL_NUMBER), 1);
        EXPECT_EQ(Utf8(opened), serial);
        // The other units answer while this one is open.
        EXPECT_EQ(UnitsBySerial().size(), 3u);
    }
}

// A unit's memory goes to its own file: FILE.SERIAL, never another unit's.
TEST_F(StationTest, EachUnitKeepsItsOwnStateFile) {
    const std::string state = Variable("TESSEL_SIMULATE_STATE");
    const auto units = UnitsBySerial();
    {
        testsupport::PatientOpen patient;
        ASSERT_EQ(InitializeHIDUSBPacket(&units.at("SIM0000002")), 1);
    }
    const std::uint8_t writeEnable = 0x06;
    const std::uint8_t write[] = {0x02, 0x80, 0x12, 0x34, 0x56, 0x78};
    // The enable byte is a transfer of its own ahead of the data, since a serial memory accepts a
    // write only after it. Both calls pass no receive buffer and a length of 0.
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 10, &writeEnable, 1, nullptr, 0), 1);
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, write, sizeof write, nullptr, 0), 1);
    // Waiting for this unit's file first gives the absence checks below their meaning: by then the
    // write has been saved. The test removes no state files, so it relies on starting without
    // them.
    ASSERT_TRUE(WaitPatiently([&] { return std::ifstream(state + ".SIM0000002").good(); }));
    EXPECT_FALSE(std::ifstream(state + ".SIM0000001").good());
    EXPECT_FALSE(std::ifstream(state + ".SIM0000003").good());
    EXPECT_FALSE(std::ifstream(state).good());
}

TEST_F(StationTest, TheUnplugFileTakesOneUnitAwayAndBringsItBack) {
    Unplug("SIM0000002\n");
    ASSERT_TRUE(WaitPatiently([] { return UnitsBySerial().count("SIM0000002") == 0; }));
    // With one serial in the file, three units become two: the other units must stay listed.
    EXPECT_EQ(UnitsBySerial().size(), 2u);
    Unplug("");
    ASSERT_TRUE(WaitPatiently([] { return UnitsBySerial().count("SIM0000002") == 1; }));
    EXPECT_EQ(UnitsBySerial().size(), 3u);
}

// What the callbacks were told, from the hot-plug thread.
struct Heard {
    // Guards events and ports, which grow together, so ports[i] belongs to events[i]. The call
    // counter is atomic and is read without the lock.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> events;  // event, serial
    std::vector<std::string> ports;
    std::atomic<int> calls{0};

    void Add(const TesselHotplugEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        // The texts are converted into strings of their own, so nothing kept here points into the
        // event after the callback returns.
        events.emplace_back(event.event, Utf8(event.identity.serialNumber));
        ports.push_back(Utf8(event.identity.usbPort));
        ++calls;
    }
    bool Has(std::uint32_t event, const std::string& serial) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& e : events)
            if (e.first == event && e.second == serial) return true;
        return false;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

// The second argument is the Heard given at registration, which must outlive that registration.
// Returning 0 keeps the callback registered.
int32_t TESSEL_CALL Record(const TesselHotplugEvent* event, void* heard) {
    static_cast<Heard*>(heard)->Add(*event);
    return 0;
}

TEST_F(StationTest, HotplugReportsThePresentUnitsThenEveryRemovalAndArrival) {
    Heard heard;
    std::uint32_t handle = 0;
    ASSERT_EQ(RegisterHotplugCallback(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID,
                                      TESSEL_HOTPLUG_ARRIVED | TESSEL_HOTPLUG_LEFT,
                                      TESSEL_HOTPLUG_ENUMERATE, &Record, &heard, &handle), 1);
    EXPECT_NE(handle, 0u);
    ASSERT_TRUE(WaitPatiently([&] { return heard.Count() >= 3; }));
    for (const char* serial : {"SIM0000001", "SIM0000002", "SIM0000003"})
        EXPECT_TRUE(heard.Has(TESSEL_HOTPLUG_ARRIVED, serial)) << serial;

    Unplug("SIM0000003");
    // The removal has to be heard before the unit is plugged in again; the thread polls, so a unit
    // gone and back between two looks could go unnoticed.
    ASSERT_TRUE(WaitPatiently([&] { return heard.Has(TESSEL_HOTPLUG_LEFT, "SIM0000003"); }));
    Unplug("");
    ASSERT_TRUE(WaitPatiently([&] { return heard.Count() >= 5; }));
    {
        // The lock is needed to read the vectors directly. Its scope ends before deregistration,
        // which waits for a call under way: holding the lock there could block a callback inside
        // Add and so both threads.
        std::lock_guard<std::mutex> lock(heard.mutex);
        // Three arrivals, one removal and one return make five. This must stop the test on
        // failure, because indices 3 and 4 are read next. The order of the first three is left
        // open.
        ASSERT_EQ(heard.events.size(), 5u);
        EXPECT_EQ(heard.events[3], std::make_pair(TESSEL_HOTPLUG_LEFT, std::string("SIM0000003")));
        EXPECT_EQ(heard.events[4], std::make_pair(TESSEL_HOTPLUG_ARRIVED, std::string("SIM0000003")));
        // The removal carries the identity the unit had.
        EXPECT_EQ(heard.ports[3], "sim-3");
    }
    EXPECT_EQ(DeregisterHotplugCallback(handle), 1);
    const int calls = heard.calls.load();
    Unplug("SIM0000001");
    ASSERT_TRUE(WaitPatiently([] { return UnitsBySerial().count("SIM0000001") == 0; }));
    // Two of the thread's looks later, nothing more was said.
    const std::uint32_t start = platform::GetTickCount();
    ASSERT_TRUE(WaitPatiently([&] { return platform::GetTickCount() - start > 4 * tessel::kHotplugPollMs; }));
    EXPECT_EQ(heard.calls.load(), calls);
    // A handle is good for one deregistration; the second attempt is refused.
    EXPECT_EQ(DeregisterHotplugCallback(handle), 0);
    EXPECT_EQ(TesselGetLastError(), TESSEL_ERROR_INVALID_PARAMETER);
}

TEST(RegisterHotplugCallback, RefusesWhatItCannotServe) {
    struct Case {
        const char* name;
        std::uint32_t events, flags;
        bool callback, handle;
    };
    // Each case breaks a single rule. The unknown event bit, for example, is joined to a valid
    // one, so the refusal can only come from the extra bit.
    const Case cases[] = {
        {"no callback", TESSEL_HOTPLUG_ARRIVED, 0, false, true},
        {"no handle", TESSEL_HOTPLUG_ARRIVED, 0, true, false},
        {"no events", 0, 0, true, true},
        {"an unknown event", TESSEL_HOTPLUG_ARRIVED | 4u, 0, true, true},
        {"an unknown flag", TESSEL_HOTPLUG_LEFT, 2u, true, true},
    };
    Heard heard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a non-zero value so that the check for 0 below proves that a refused
        // registration clears the handle.
        std::uint32_t handle = 77;
        EXPECT_EQ(RegisterHotplugCallback(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, c.events, c.flags,
                                          c.callback ? &Record : nullptr, &heard,
                                          c.handle ? &handle : nullptr), 0);
        EXPECT_EQ(TesselGetLastError(), TESSEL_ERROR_INVALID_PARAMETER);
        if (c.handle) {
            EXPECT_EQ(handle, 0u);
        }
    }
    EXPECT_EQ(DeregisterHotplugCallback(0), 0);
    EXPECT_EQ(TesselGetLastError(), TESSEL_ERROR_INVALID_PARAMETER);
}

// A callback that deregisters itself, one that answers non-zero, and one that calls the library:
// each is called no more after it.
struct SelfEnding {
    // Written by the test and read by the callback; 0 means not stored yet. Likewise, -1 in
    // deregistered means that the callback has not got that far.
    std::atomic<std::uint32_t> handle{0};
    std::atomic<int> calls{0};
    std::atomic<int> deregistered{-1};
    std::atomic<std::uint32_t> listed{0};
};

int32_t TESSEL_CALL DeregisterItself(const TesselHotplugEvent*, void* data) {
    auto* s = static_cast<SelfEnding*>(data);
    ++s->calls;
    // The handle is stored before the first look could call: registration wakes the thread after.
    while (s->handle.load() == 0) platform::Sleep(1);
    // With no table and a capacity of 0 only the count is wanted. It is stored before
    // deregistered, so a test that sees deregistered change can rely on listed.
    s->listed = EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, nullptr, 0);
    // The call under way is this one, so deregistering from here must not wait for it to return,
    // or the thread would wait for itself.
    s->deregistered = DeregisterHotplugCallback(s->handle.load());
    return 0;
}

int32_t TESSEL_CALL AnswerDone(const TesselHotplugEvent*, void* data) {
    ++static_cast<SelfEnding*>(data)->calls;
    // The non-zero answer alone ends the registration.
    return 1;
}

TEST_F(StationTest, ACallbackEndsItselfFromInside) {
    SelfEnding itself, done;
    std::uint32_t handle = 0;
    ASSERT_EQ(RegisterHotplugCallback(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, TESSEL_HOTPLUG_ARRIVED,
                                      TESSEL_HOTPLUG_ENUMERATE, &DeregisterItself, &itself, &handle), 1);
    // Lets DeregisterItself out of its wait. The plain variable is then reused, so from the next
    // registration on it holds the handle of AnswerDone.
    itself.handle = handle;
    ASSERT_EQ(RegisterHotplugCallback(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, TESSEL_HOTPLUG_ARRIVED,
                                      TESSEL_HOTPLUG_ENUMERATE, &AnswerDone, &done, &handle), 1);
    ASSERT_TRUE(WaitPatiently([&] { return itself.deregistered.load() != -1 && done.calls.load() > 0; }));
    EXPECT_EQ(itself.deregistered.load(), 1);
    EXPECT_EQ(itself.listed.load(), 3u);
    // Taking a unit away and bringing it back produces a fresh arrival, which a callback still
    // registered would be called for.
    Unplug("SIM0000001");
    ASSERT_TRUE(WaitPatiently([] { return UnitsBySerial().count("SIM0000001") == 0; }));
    Unplug("");
    ASSERT_TRUE(WaitPatiently([] { return UnitsBySerial().size() == 3; }));
    const std::uint32_t start = platform::GetTickCount();
    ASSERT_TRUE(WaitPatiently([&] { return platform::GetTickCount() - start > 4 * tessel::kHotplugPollMs; }));
    // Three units were there at the first look: each ended after its first call.
    EXPECT_EQ(itself.calls.load(), 1);
    EXPECT_EQ(done.calls.load(), 1);
    // Refused because the answer of 1 had already ended this registration.
    EXPECT_EQ(DeregisterHotplugCallback(handle), 0);
}

// From another thread, deregistration returns only once the call under way has returned.
struct Slow {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
};

int32_t TESSEL_CALL HoldOn(const TesselHotplugEvent*, void* data) {
    auto* s = static_cast<Slow*>(data);
    s->inside = true;
    while (!s->release.load()) platform::Sleep(1);
    s->returned = true;
    return 0;
}

TEST_F(StationTest, DeregistrationWaitsForTheCallUnderWay) {
    Slow slow;
    std::uint32_t handle = 0;
    ASSERT_EQ(RegisterHotplugCallback(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, TESSEL_HOTPLUG_ARRIVED,
                                      TESSEL_HOTPLUG_ENUMERATE, &HoldOn, &slow, &handle), 1);
    // Makes sure a call is in progress before deregistration starts; otherwise there might be
    // nothing to wait for.
    ASSERT_TRUE(WaitPatiently([&] { return slow.inside.load(); }));
    platform::Thread releaser;
    // The release has to come from a second thread, because this one is blocked in the
    // deregistration. The 100 ms let that call begin first; if it returned without waiting,
    // returned would still be false below.
    ASSERT_TRUE(releaser.Start([&] {
        platform::Sleep(100);
        slow.release = true;
        return 0u;
    }));
    EXPECT_EQ(DeregisterHotplugCallback(handle), 1);
    EXPECT_TRUE(slow.returned.load());
    // The thread's function refers to slow, so it must finish before slow goes out of scope.
    releaser.Join(platform::kInfinite);
}

}  // namespace
