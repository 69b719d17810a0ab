// The simulated device's state file: its bytes, the files that are refused, the atomic replacement
// and loading into a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/files.h"
#include "sim/state_file.h"
#include "sim/state_keeper.h"
#include "sim/trevalon200.h"
#include "tests/sim/state_file_fixture.h"
#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace sf = sim::state_file;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The names in a folder, sorted: what a replacement leaves beside the file.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so without sorting the comparisons with a fixed
    // list could fail at random once there are several names.
    std::sort(names.begin(), names.end());
    return names;
}

// The terminating zero is left out, so "TRVSTATE" gives exactly eight bytes.
Bytes Text(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

// The checksum over everything before it, appended.
Bytes Sealed(Bytes body) {
    // Computed before the first push_back, so the checksum never covers its own four bytes, which
    // follow low byte first.
    const std::uint32_t crc = sim::Crc32(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    body.push_back(static_cast<std::uint8_t>(crc >> 16));
    body.push_back(static_cast<std::uint8_t>(crc >> 24));
    return body;
}

Bytes Filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// A memory with something in it: calibration bytes at 0x10 and 0xFF, flash pages 0 and 0x1200.
sim::LastingMemory Sample() {
    // Default memory is filled with 0xFF. One changed byte is enough for a flash page to be
    // stored, and then all 256 bytes of it are: page 0 differs in its first byte alone, page
    // 0x1200 throughout.
    sim::LastingMemory memory;
    memory.calibration[0x10] = 0x12;
    memory.calibration[0xFF] = 0x00;
    std::fill_n(memory.flash.begin() + 0x1200, 256, 0x5A);
    memory.flash[0] = 0x01;
    return memory;
}

// ---- The format as bytes -------------------------------------------------------------------------

TEST(StateFileFormat, Crc32IsTheZipChecksum) {
    const Bytes check = Text("123456789");
    // 0xCBF43926 is the well-known check value of this CRC for these nine digits. The test below
    // seals its expected bytes with the same function, so this independent value is what vouches
    // for the checksum there.
    EXPECT_EQ(sim::Crc32(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(sim::Crc32(nullptr, 0), 0u);
}

TEST(StateFileFormat, EncodesAsExactBytes) {
    Bytes calibration = Filled(256, 0xFF);
    calibration[0x10] = 0x12;
    calibration[0xFF] = 0x00;
    Bytes page0 = Filled(256, 0xFF);
    page0[0] = 0x01;
    struct Case {
        const char* name;
        sim::LastingMemory memory;
        Bytes expected;
    };
    // After the magic come version 1 and a count of two sections, then the body length. For a
    // fresh device that is 8 + 256 for the calibration section and 8 + 0 for the flash section:
    // 272, or 0x110. Two stored pages add 2 * (4 + 256) = 520, or 0x208, which makes 792, or
    // 0x318.
    const Case cases[] = {
        {"fresh device", sim::LastingMemory{},
         Sealed(Concat({Text("TRVSTATE"), {0x01, 0x00, 0x02, 0x00}, {0x10, 0x01, 0x00, 0x00},
                        Text("SPIM"), {0x00, 0x01, 0x00, 0x00}, Filled(256, 0xFF),
                        Text("FLSH"), {0x00, 0x00, 0x00, 0x00}}))},
        {"written cells and pages", Sample(),
         Sealed(Concat({Text("TRVSTATE"), {0x01, 0x00, 0x02, 0x00}, {0x18, 0x03, 0x00, 0x00},
                        Text("SPIM"), {0x00, 0x01, 0x00, 0x00}, calibration,
                        Text("FLSH"), {0x08, 0x02, 0x00, 0x00},
                        {0x00, 0x00, 0x00, 0x00}, page0,
                        {0x00, 0x12, 0x00, 0x00}, Filled(256, 0x5A)}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = sim::EncodeState(c.memory);
        EXPECT_EQ(encoded, c.expected);
        // Decoded over a memory that held something else: only the file's content is left.
        sim::LastingMemory decoded;
        decoded.calibration.fill(0);
        // Pages left out of the file have to come back as 0xFF. A decoder that wrote just the
        // stored pages would leave these zeros behind and fail the flash comparison.
        std::fill(decoded.flash.begin(), decoded.flash.end(), std::uint8_t{0});
        std::string reason;
        ASSERT_TRUE(sim::DecodeState(encoded.data(), encoded.size(), &decoded, &reason)) << reason;
        EXPECT_EQ(decoded.calibration, c.memory.calibration);
        EXPECT_EQ(decoded.flash, c.memory.flash);
    }
}

TEST(StateFileFormat, LastFlashPageRoundTrips) {
    sim::LastingMemory memory;
    // Touches the last byte of the flash, so the highest page address has to be accepted; the
    // out-of-range entry in BadFiles covers the other side of that limit.
    memory.flash.back() = 0x00;
    const Bytes encoded = sim::EncodeState(memory);
    sim::LastingMemory decoded;
    std::string reason;
    ASSERT_TRUE(sim::DecodeState(encoded.data(), encoded.size(), &decoded, &reason)) << reason;
    EXPECT_EQ(decoded.flash, memory.flash);
}

// ---- Files that are refused ---------------------------------------------------------------------

struct BadFile {
    const char* name;
    // Receives its own copy, so one good file can serve every case.
    std::function<Bytes(Bytes)> spoil;  // from a good file
    // A fragment to be found in the decoder's message, not the whole message.
    const char* reason;
};

// Rewrites the file's checksum after a change, so that only the change itself is wrong.
Bytes Resealed(Bytes file) {
    // Expects a file that still ends in its four checksum bytes; they are cut off here and a new
    // checksum takes their place.
    file.resize(file.size() - sf::kChecksumSize);
    return Sealed(std::move(file));
}

std::vector<BadFile> BadFiles() {
    // Keeps the first bytes of the file and drops the rest. The header is 8 + 2 + 2 + 4 = 16
    // bytes, so cutting at 16 leaves a complete header that promises a body which is not there.
    const auto cut = [](std::size_t size) { return [size](Bytes b) { b.resize(size); return b; }; };
    return {
        {"empty", cut(0), "truncated"},
        {"inside the magic", cut(5), "truncated"},
        {"inside the header", cut(12), "truncated"},
        {"after the header", cut(16), "truncated"},
        {"inside the calibration section", cut(100), "truncated"},
        {"before the checksum", [](Bytes b) { b.resize(b.size() - 4); return b; }, "truncated"},
        {"inside the checksum", [](Bytes b) { b.resize(b.size() - 1); return b; }, "truncated"},
        {"garbage", [](Bytes b) { for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11); return b; },
         "wrong magic"},
        {"wrong magic", [](Bytes b) { b[sf::kMagicAt] = 'X'; return Resealed(b); }, "wrong magic"},
        {"wrong version", [](Bytes b) { platform::WriteLe16(b.data() + sf::kVersionAt, 2); return Resealed(b); },
         "version 2 unknown"},
        {"bad checksum", [](Bytes b) { b[sf::kHeaderSize + sf::kSectionHeaderSize + 0x10] ^= 0x01; return b; },
         "checksum mismatch"},
        {"trailing byte", [](Bytes b) { b.push_back(0); return b; }, "trailing bytes"},
        {"unknown section", [](Bytes b) { b[sf::kHeaderSize + sf::kTagAt] = 'X'; return Resealed(b); },
         "unknown section"},
        {"a section missing",
         [](Bytes b) { platform::WriteLe16(b.data() + sf::kSectionCountAt, 1);
                       // Where the flash section begins: 16 + 8 + 256 = 280.
                       const std::size_t flash = sf::kHeaderSize + sf::kSectionHeaderSize + 256;
                       // The last four bytes are spared because Resealed removes them as the old
                       // checksum; erasing to the end would cost it four bytes of calibration
                       // data.
                       b.erase(b.begin() + flash, b.end() - 4);
                       // The header must agree with the shortened file, now 264 bytes of body.
                       // With the old length the file would count as truncated, and the missing
                       // section would not be what is reported.
                       platform::WriteLe32(b.data() + sf::kBodyLengthAt, static_cast<std::uint32_t>(flash - sf::kHeaderSize));
                       return Resealed(b); },
         "a section is missing"},
        {"flash page out of range",
         [](Bytes b) { const std::size_t entry = sf::kHeaderSize + 2 * sf::kSectionHeaderSize + 256;
                       // The first page entry, behind both section headers and the calibration
                       // bytes: 16 + 2 * 8 + 256 = 288. The new address is a multiple of the page
                       // size, so its range is the one thing wrong with it.
                       platform::WriteLe32(b.data() + entry + sf::kPageAddressAt, 0x100000);
                       return Resealed(b); },
         "flash page address"},
        {"section longer than the body",
         [](Bytes b) { platform::WriteLe32(b.data() + sf::kHeaderSize + sf::kPayloadLengthAt, 0xFFFFFFF0u);
                       // Chosen so that a 32-bit sum wraps: added to the payload's offset of 24 it
                       // gives 8, which would pass a check of the form offset + length <= size.
                       return Resealed(b); },
         "section beyond the body"},
    };
}

TEST(StateFileFormat, RefusesBadFilesWithoutTouchingTheMemory) {
    const Bytes good = sim::EncodeState(Sample());
    for (const BadFile& bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        const Bytes file = bad.spoil(good);
        sim::LastingMemory memory;
        // The good file holds no 0x77 in its calibration bytes. They come before the flash pages,
        // so a decoder that stored as it read would already have overwritten them when it met the
        // bad page address.
        memory.calibration.fill(0x77);
        std::string reason;
        EXPECT_FALSE(sim::DecodeState(file.data(), file.size(), &memory, &reason));
        EXPECT_NE(reason.find(bad.reason), std::string::npos) << reason;
        EXPECT_TRUE(std::all_of(memory.calibration.begin(), memory.calibration.end(), [](std::uint8_t b) { return b == 0x77; }));
    }
}

// ---- Loading into a device ----------------------------------------------------------------------

class StateKeeperTest : public ::testing::Test {
protected:
    // Compares every calibration cell and the whole flash with 0xFF, the value of erased memory,
    // so a partly loaded file would show as well.
    bool Fresh() {
        const Bytes cells = device.firmware.CalibrationMemory().Peek(0, 256);
        const Bytes flash = device.firmware.Flash(0, sim::Firmware::kFlashSize);
        const auto erased = [](const Bytes& b) { return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0xFF; }); };
        return erased(cells) && erased(flash);
    }

    // Declared first and so destroyed last: the folder is still there while the device is torn
    // down.
    testsupport::StateFolder folder;
    testsupport::DebugCapture debug;
    sim::Trevalon200 device;
};

TEST_F(StateKeeperTest, LoadsAGoodFile) {
    const std::string path = folder.Path("state.bin");
    testsupport::StateFolder::Write(path, sim::EncodeState(Sample()));
    sim::StateKeeper keeper(path);
    keeper.Attach(device);
    EXPECT_EQ(device.firmware.CalibrationMemory().Peek(0x10, 1), Bytes{0x12});
    EXPECT_EQ(device.firmware.Flash(0x1200, 2), (Bytes{0x5A, 0x5A}));
    // A successful load prints nothing; the tests for bad files rely on a message meaning that the
    // file was not used.
    EXPECT_EQ(debug.Text(), "");
}

TEST_F(StateKeeperTest, MissingFileStartsFreshSilently) {
    // A file that does not exist is the normal first start and gives no message, unlike an empty
    // file, which BadFiles expects to be reported as truncated.
    sim::StateKeeper keeper(folder.Path("never-written.bin"));
    keeper.Attach(device);
    EXPECT_TRUE(Fresh());
    EXPECT_EQ(debug.Text(), "");
    EXPECT_FALSE(std::filesystem::exists(folder.Path("never-written.bin")));
}

TEST_F(StateKeeperTest, BadFileGivesOneLineAndAFreshDevice) {
    const Bytes good = sim::EncodeState(Sample());
    for (const BadFile& bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        // Each case gets its own device and file contents, so nothing loaded in one case can hide
        // a failure in the next.
        sim::Trevalon200 fresh;
        const std::string path = folder.Path("state.bin");
        testsupport::StateFolder::Write(path, bad.spoil(good));
        // The comparison below is with the whole captured text, so the line from the previous case
        // has to go first.
        debug.Clear();
        sim::StateKeeper keeper(path);
        keeper.Attach(fresh);
        // The reason is taken from DecodeState on the same bytes, which ties the wording of the
        // whole line down exactly. The search for the table's fragment afterwards makes sure it is
        // the right reason.
        EXPECT_EQ(debug.Text(), "Tessel: simulated device state file \"" + path + "\" not loaded (" +
                                    [&] { std::string r; Bytes f = bad.spoil(good); sim::LastingMemory m;
                                          sim::DecodeState(f.data(), f.size(), &m, &r); return r; }() +
                                    "); starting with a fresh device.\n");
        EXPECT_NE(debug.Text().find(bad.reason), std::string::npos);
        // The good file holds 0x12 in this cell and 0x5A in the flash page checked next, so 0xFF
        // in both shows that nothing of the file was taken over.
        EXPECT_EQ(fresh.firmware.CalibrationMemory().Peek(0x10, 1), Bytes{0xFF});
        EXPECT_EQ(fresh.firmware.Flash(0x1200, 1), Bytes{0xFF});
    }
}

TEST_F(StateKeeperTest, FolderInsteadOfAFileGivesALineAndAFreshDevice) {
    const std::string path = folder.Path("a-folder");
    // Something exists at the path but it is no regular file, so it must not pass for the silent
    // case of a missing file.
    std::filesystem::create_directories(path);
    sim::StateKeeper keeper(path);
    keeper.Attach(device);
    EXPECT_TRUE(Fresh());
    EXPECT_TRUE(debug.Contains("not loaded (")) << debug.Text();
    EXPECT_TRUE(debug.Contains("starting with a fresh device.\n"));
}

TEST_F(StateKeeperTest, SavesAfterEveryWriteCycleAndFlashWrite) {
    const std::string path = folder.Path("state.bin");
    sim::StateKeeper keeper(path);
    keeper.Attach(device);
    sim::SpiFrame enable;
    enable.tx = {sim::SpiMemory::kWriteEnable};
    sim::SpiFrame write;
    // The command, the address 0x2A and two data bytes, which go to 0x2A and 0x2B. The memory
    // takes a write only after a write enable, so that transfer comes first.
    write.tx = {sim::SpiMemory::kWrite, 0x2A, 0xD2, 0x04};
    device.firmware.CalibrationMemory().Transfer(enable);
    EXPECT_FALSE(std::filesystem::exists(path));  // a write enable changes nothing that lasts
    device.firmware.CalibrationMemory().Transfer(write);
    sim::LastingMemory saved;
    std::string reason;
    // Read straight after the transfer, with no call to Save and no waiting: the file has to be
    // complete by the time Transfer returns.
    Bytes file = testsupport::StateFolder::Read(path);
    ASSERT_TRUE(sim::DecodeState(file.data(), file.size(), &saved, &reason)) << reason;
    EXPECT_EQ(saved.calibration[0x2A], 0xD2);
    EXPECT_EQ(saved.calibration[0x2B], 0x04);
    EXPECT_EQ(Entries(folder.Path("")), std::vector<std::string>{"state.bin"});
}

// The file cannot be written (its folder is missing): the write cycle does not last either, and
// the memory holds what it held before, as a memory whose write failed.
TEST_F(StateKeeperTest, AWriteWhoseSaveFailsLeavesTheCellsAsTheyWere) {
    const std::string path = folder.Path("missing/state.bin");
    sim::StateKeeper keeper(path);
    keeper.Attach(device);
    sim::SpiMemory& memory = device.firmware.CalibrationMemory();
    // Sets the cells directly, without a write cycle and without a save: the count of failed saves
    // at the end is 1, from the transfer alone. Values other than 0xFF tell a restored cell from
    // an erased one.
    memory.Poke(0x2A, {0x11, 0x22});
    sim::SpiFrame enable;
    enable.tx = {sim::SpiMemory::kWriteEnable};
    sim::SpiFrame write;
    write.tx = {sim::SpiMemory::kWrite, 0x2A, 0xD2, 0x04};
    memory.Transfer(enable);
    memory.Transfer(write);
    EXPECT_EQ(memory.Peek(0x2A, 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(keeper.FailedSaves(), 1u);
}

// ---- Atomic replacement -------------------------------------------------------------------------

TEST(AtomicReplace, ReplacesAndLeavesNothingBeside) {
    testsupport::StateFolder folder;
    const std::string path = folder.Path("state.bin");
    testsupport::StateFolder::Write(path, Text("old"));
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, Text("new contents")).ok());
    EXPECT_EQ(testsupport::StateFolder::Read(path), Text("new contents"));
    EXPECT_EQ(Entries(folder.Path("")), std::vector<std::string>{"state.bin"});
    Bytes read;
    ASSERT_TRUE(platform::ReadRegularFile(path, 100, &read).ok());
    EXPECT_EQ(read, Text("new contents"));
    // The file has 12 bytes against a limit of 5, and such a file is refused with its own status
    // instead of being cut short.
    EXPECT_EQ(platform::ReadRegularFile(path, 5, &read).status, platform::FileStatus::kTooLarge);
}

// The new file cannot be made (its folder is missing, which fails for every user, root
// included): the call says what failed.
TEST(AtomicReplace, FailedCreateSaysSo) {
    testsupport::StateFolder folder;
    const platform::FileResult result =
        platform::ReplaceFileAtomically(folder.Path("missing/state.bin"), Text("new contents"));
    EXPECT_FALSE(result.ok());
    // rfind with start position 0 matches at the very beginning only, so this asks for the prefix
    // that names the failed step.
    EXPECT_EQ(result.detail.rfind("create: ", 0), 0u) << result.detail;
}

// Two writers of one file (two programs on one state file), each replacing it again and again:
// every replacement succeeds and the file is always one writer's whole contents.
TEST(AtomicReplace, TwoWritersNeverTouchEachOthersNewFile) {
    testsupport::StateFolder folder;
    const std::string path = folder.Path("state.bin");
    constexpr int kReplacements = 300;
    // The two differ in both length and fill byte, so a mixture, a shortened file or one writer's
    // length with the other's bytes equals neither.
    const Bytes contents[2] = {Bytes(4096, 0xAA), Bytes(8192, 0x55)};
    std::atomic<int> failures{0};
    std::atomic<bool> torn{false};
    const auto writer = [&](const Bytes& mine) {
        for (int i = 0; i < kReplacements; ++i) {
            if (!platform::ReplaceFileAtomically(path, mine).ok()) ++failures;
            Bytes read;
            // A read that fails does not count as torn; what matters is that a read which succeeds
            // returns one writer's contents in full.
            if (platform::ReadRegularFile(path, 1 << 20, &read).ok() && read != contents[0] &&
                read != contents[1])
                torn = true;
        }
    };
    // std::thread copies its arguments unless they are wrapped. The references stay valid because
    // both threads are joined before the arrays go out of scope.
    std::thread first(writer, std::cref(contents[0]));
    std::thread second(writer, std::cref(contents[1]));
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(Entries(folder.Path("")), std::vector<std::string>{"state.bin"});
}

// The rename cannot replace a folder: the folder stays and the new file is cleaned away.
TEST(AtomicReplace, FailedRenameRemovesTheNewFile) {
    testsupport::StateFolder folder;
    const std::string path = folder.Path("state.bin");
    std::filesystem::create_directories(path + "/inside");
    EXPECT_FALSE(platform::ReplaceFileAtomically(path, Text("new contents")).ok());
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Entries looks at the top level alone, where state.bin is the folder itself; a new file left
    // behind would appear as a second name.
    EXPECT_EQ(Entries(folder.Path("")), std::vector<std::string>{"state.bin"});
}

TEST(AtomicReplace, FolderThatCannotBeWrittenKeepsTheOldFile) {
    testsupport::StateFolder folder;
    const std::string path = folder.Path("locked/state.bin");
    std::filesystem::create_directories(folder.Path("locked"));
    testsupport::StateFolder::Write(path, Text("old"));
    // On POSIX systems, creating and renaming files needs write permission on the folder, not on
    // the file, so this blocks the replacement while state.bin itself stays writable.
    std::filesystem::permissions(folder.Path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root (or a system without these permissions) writes anyway: nothing to test then.
    const bool locked = !std::ofstream(folder.Path("locked/probe"));
    if (!locked) GTEST_SKIP() << "the folder stays writable for this user";
    EXPECT_FALSE(platform::ReplaceFileAtomically(path, Text("new contents")).ok());
    EXPECT_EQ(testsupport::StateFolder::Read(path), Text("old"));
}

// A link planted at the new file's name is removed, never written through.
TEST(AtomicReplace, DoesNotWriteThroughALinkAtTheNewName) {
    testsupport::StateFolder folder;
    const std::string path = folder.Path("state.bin");
    const std::string victim = folder.Path("victim");
    testsupport::StateFolder::Write(victim, Text("keep me"));
    std::error_code error;
    // The link points at an existing file with known contents, so writing through it would change
    // "keep me". Where links cannot be created the test is skipped.
    std::filesystem::create_symlink(victim, path + ".new", error);
    if (error) GTEST_SKIP() << "no symbolic links here";
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, Text("new contents")).ok());
    EXPECT_EQ(testsupport::StateFolder::Read(victim), Text("keep me"));
    EXPECT_EQ(testsupport::StateFolder::Read(path), Text("new contents"));
}

TEST_F(StateKeeperTest, SaveThatFailsSaysSoAndCounts) {
    std::filesystem::create_directories(folder.Path("gone"));
    const std::string path = folder.Path("gone/state.bin");
    sim::StateKeeper keeper(path);
    keeper.Attach(device);
    // Removed after Attach, so loading met an ordinary missing file and the save is the first step
    // to fail. Its message carries the "create: " detail that ReplaceFileAtomically reports for a
    // missing folder.
    std::filesystem::remove_all(folder.Path("gone"));
    EXPECT_FALSE(keeper.Save());
    EXPECT_EQ(keeper.FailedSaves(), 1u);
    EXPECT_TRUE(debug.Contains("Tessel: simulated device state not saved to \"" + path + "\" (create: "))
        << debug.Text();
}

}  // namespace
