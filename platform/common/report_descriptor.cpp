// A walk over the items of a HID report descriptor. Only what the report lengths depend on is
// kept: the global report size, count and id (with Push and Pop), and the main items that add
// fields to an input, output or feature report.
#include "platform/report_descriptor.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

// An item's first byte: bits 0-1 size code, bits 2-3 type, bits 4-7 tag.
constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::size_t kLongItemHeader = 3;  // prefix, data size, tag
constexpr std::uint8_t kSizeMask = 0x03;
constexpr unsigned kTypeShift = 2;
constexpr std::uint8_t kTypeMask = 0x03;
constexpr unsigned kTagShift = 4;
constexpr std::size_t kDataSizes[4] = {0, 1, 2, 4};

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : std::uint8_t { kInput = 0x8, kOutput = 0x9, kFeature = 0xB };
enum GlobalTag : std::uint8_t {
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB,
};

// Report ids are one byte; 0 is reserved for "no id".
constexpr std::size_t kReportIds = 256;
// The longest report the kernel's HID layer carries, in bytes.
constexpr std::uint64_t kMaxReportBytes = 16384;
constexpr std::size_t kGlobalStackDepth = 8;

struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

enum ReportKind { kInputReport, kOutputReport, kFeatureReport, kReportKinds };

class Walk {
public:
    bool Item(std::uint8_t type, std::uint8_t tag, std::uint32_t data) {
        if (type == kGlobal) return Global(tag, data);
        if (type != kMain) return true;
        switch (tag) {
            case kInput: return AddField(kInputReport);
            case kOutput: return AddField(kOutputReport);
            case kFeature: return AddField(kFeatureReport);
            default: return true;  // collections
        }
    }

    void Finish(DescriptorSummary* summary) const {
        std::uint32_t* outputs[kReportKinds] = {&summary->lengths.input, &summary->lengths.output,
                                                &summary->lengths.feature};
        for (int kind = 0; kind < kReportKinds; ++kind) {
            std::uint64_t longest = 0;
            for (std::uint64_t bits : bits_[kind]) longest = std::max(longest, (bits + 7) / 8);
            // The report id byte (a 0 for devices without ids) leads every report.
            *outputs[kind] = longest == 0 ? 0 : static_cast<std::uint32_t>(longest + 1);
        }
        summary->numberedReports = numbered_;
    }

private:
    bool Global(std::uint8_t tag, std::uint32_t data) {
        switch (tag) {
            case kReportSize: globals_.reportSize = data; return true;
            case kReportCount: globals_.reportCount = data; return true;
            case kReportId:
                if (data == 0 || data >= kReportIds) return false;
                globals_.reportId = static_cast<std::uint8_t>(data);
                numbered_ = true;
                return true;
            case kPush:
                if (depth_ == kGlobalStackDepth) return false;
                stack_[depth_++] = globals_;
                return true;
            case kPop:
                if (depth_ == 0) return false;
                globals_ = stack_[--depth_];
                return true;
            default: return true;
        }
    }

    bool AddField(ReportKind kind) {
        std::uint64_t& bits = bits_[kind][globals_.reportId];
        bits += std::uint64_t{globals_.reportSize} * globals_.reportCount;
        return bits <= kMaxReportBytes * 8;
    }

    Globals globals_;
    std::array<Globals, kGlobalStackDepth> stack_{};
    std::size_t depth_ = 0;
    bool numbered_ = false;
    std::uint64_t bits_[kReportKinds][kReportIds] = {};
};

std::uint32_t ReadItemData(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{data[i]} << (8 * i);
    return value;
}

}  // namespace

bool SummarizeReportDescriptor(const std::uint8_t* descriptor, std::size_t length,
                               DescriptorSummary* summary) {
    if ((descriptor == nullptr && length != 0) || summary == nullptr || length > kMaxReportDescriptor)
        return false;
    Walk walk;
    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == kLongItemPrefix) {
            // Long items carry no report fields; they are stepped over whole.
            if (length - at < kLongItemHeader) return false;
            const std::size_t dataSize = descriptor[at + 1];
            if (length - at - kLongItemHeader < dataSize) return false;
            at += kLongItemHeader + dataSize;
            continue;
        }
        const std::size_t dataSize = kDataSizes[prefix & kSizeMask];
        if (length - at - 1 < dataSize) return false;
        const std::uint8_t type = (prefix >> kTypeShift) & kTypeMask;
        const std::uint8_t tag = prefix >> kTagShift;
        if (!walk.Item(type, tag, ReadItemData(descriptor + at + 1, dataSize))) return false;
        at += 1 + dataSize;
    }
    *summary = DescriptorSummary{};
    walk.Finish(summary);
    return true;
}

}  // namespace platform
