// One entry of the ASIO port's device table: a driver, or one stereo channel pair of a larger one.
#pragma once

#include <cstdint>

#include "sound/asio_types.h"

constexpr int kAsioNameLength = 256;
constexpr int kAsioRateSlots = 15;

struct TAsioDevice {
    bool valid;                      // loaded, initialised and answered every query
    char driverName[kAsioNameLength];   // as registered
    char displayName[kAsioNameLength];  // driver name or "Trevalon-200", then the pair suffix
    std::int32_t inputChannels;      // 0 in pair entries beyond the input pairs
    std::int32_t outputChannels;     // likewise
    double sampleRates[kAsioRateSlots];  // accepted rates in probe order
    std::int32_t sampleRateCount;
    std::int32_t preferredBufferSize;  // frames of every streamed block
    bool isProductDevice;
    std::int32_t firstChannel;       // first ASIO channel of the pair: 0, 2, 4 ...
    // One record per input channel, then one per output channel. Owned by the entry whose
    // firstChannel is 0, shared by the driver's other pair entries.
    ASIOChannelInfo* channelInfos;
};
