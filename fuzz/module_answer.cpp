// The DSP module's answers as the library reads them: identity texts and the memory code, the
// allocation table, file-info answers with their name and date blocks, checksum answers and the
// date texts inside the blocks. Whatever the module clocks out must decode inside its buffers, and
// what the library writes back must read the same again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tessel/boot_frame.h"

namespace {

constexpr std::size_t kAnswerBuffer = 1024;  // the largest buffer an answer is read into
constexpr std::size_t kQueryText = 32;       // the version and product result texts
constexpr std::uint32_t kLargestMemory = 4096u * 1024u;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// A date that was read converts to text and reads back as the same date.
void CheckDate(double date) {
    if (date == 0) return;
    const std::string text = tessel::DateText(date);
    Require(text.size() == tessel::name_date_block::kDateField - 1);
    Require(tessel::ParseDate(reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size()) == date);
}

bool Same(const tessel::NameAndDates& a, const tessel::NameAndDates& b) {
    return a.name == b.name && a.modified == b.modified && a.created == b.created;
}

// A block read from the module, written back as the library writes it, reads back unchanged from
// the second round on (the first may cut a name at a byte the library sends as filler).
void CheckBlock(const std::uint8_t* wire) {
    const tessel::NameAndDates read = tessel::DecodeNameDateBlock(wire);
    Require(read.name.size() < tessel::name_date_block::kNameLength + 1);
    CheckDate(read.modified);
    CheckDate(read.created);
    const tessel::NameDateBlock once = tessel::EncodeNameDateBlock(read.name, read.modified, read.created);
    const tessel::NameAndDates first = tessel::DecodeNameDateBlock(once.data());
    const tessel::NameDateBlock twice = tessel::EncodeNameDateBlock(first.name, first.modified, first.created);
    Require(Same(tessel::DecodeNameDateBlock(twice.data()), first));
    Require(first.modified == read.modified && first.created == read.created);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Answers are read into zeroed buffers: what the module does not send reads as 0.
    std::array<std::uint8_t, kAnswerBuffer> answer{};
    std::memcpy(answer.data(), data, std::min(size, answer.size()));
    const std::uint8_t* a = answer.data();

    Require(tessel::VersionText(a).size() < kQueryText);
    Require(tessel::ProductText(a).size() < kQueryText);
    Require(tessel::IdentityBytesText(a).size() < kQueryText);
    tessel::IdentityIsFiller(a);
    const std::uint32_t memory = tessel::MemorySizeOf(a);
    Require(memory % 1024 == 0 && memory <= kLargestMemory);

    tessel::Allocation files[TESSEL_MAX_FILES];
    tessel::DecodeAllocationTable(a, files);

    if (tessel::ClassifyFileInfo(a) == tessel::FileInfoAnswer::Present) {
        const tessel::FileInfo info = tessel::DecodeFileInfo(a);
        Require(info.type <= 0xFF);
        CheckDate(info.label.modified);
        CheckDate(info.label.created);
    }

    std::uint16_t sum = 0;
    tessel::DecodeChecksum(a, &sum);

    // The input itself as a name and date block, and as a date field.
    CheckBlock(a);
    CheckDate(tessel::ParseDate(a, std::min<std::size_t>(size, tessel::name_date_block::kDateField)));
    return 0;
}
