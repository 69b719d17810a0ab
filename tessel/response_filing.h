// What the poll thread does with one complete input report: take the status and the live signals,
// check the report, and file a new response in its store. Kept apart from the thread's I/O so that
// it can be exercised with reports of any length and content.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/protocol.h"

namespace tessel {

// What one report brought.
struct FiledReport {
    bool magicValid = false;
    bool checksumValid = false;
    // A response the connection had not acted on yet (new sequence, data valid) was dispatched.
    bool actedOn = false;
    std::uint8_t sequence = 0;
    std::uint16_t responseCode = 0;
    // The response answers a command: its data was filed, or its length was found corrupt. A
    // pushed report (0xF100) and unknown codes answer nothing.
    bool answersCommand = false;
    // Bytes of data the response carried into its store (records count whole); 0 when its length
    // field was out of range.
    std::size_t dataLength = 0;
    bool lengthCorrupt = false;
};

class ResponseFiling {
public:
    // The poll thread starts with no sequence acted on: 0xFF.
    void Restart() { lastSequence_ = kNoSequenceYet; }

    // Handles a complete report of length bytes (shorter reports read as zero past their end).
    FiledReport File(const std::uint8_t* report, std::size_t length);

    static constexpr std::uint8_t kNoSequenceYet = 0xFF;

private:
    void Dispatch(const std::uint8_t* report, std::size_t length, FiledReport* filed);
    void FileData(const std::uint8_t* report, std::size_t length, std::size_t lengthOffset,
                  std::size_t dataOffset, std::size_t limit, std::uint8_t* store,
                  const char* corruptFormat, FiledReport* filed);

    std::uint8_t lastSequence_ = kNoSequenceYet;
};

}  // namespace tessel
