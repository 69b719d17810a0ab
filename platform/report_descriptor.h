// Report lengths from a HID report descriptor, as the Windows HID parser gives them (HIDP_CAPS):
// for each of input, output and feature, the longest report in bytes plus the report id byte, or 0
// when the descriptor has no report of that kind. Used where the system hands out the descriptor
// itself (Linux hidraw) rather than its parsed capabilities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hid.h"

namespace platform {

// The largest descriptor a HID device may have (the kernel's limit as well).
constexpr std::size_t kMaxReportDescriptor = 4096;

struct DescriptorSummary {
    ReportLengths lengths;
    // The descriptor declares report ids: every report, in and out, starts with its id byte.
    // Otherwise reports carry no id on the wire and Windows puts a 0 byte in front of them.
    bool numberedReports = false;
};

// Walks the descriptor's items (short and long), adding report size x report count of every
// Input, Output and Feature item to its report. false when the descriptor is malformed: an item
// running past the end, a Pop without a Push, a report longer than a HID report can be.
bool SummarizeReportDescriptor(const std::uint8_t* descriptor, std::size_t length,
                               DescriptorSummary* summary);

}  // namespace platform
