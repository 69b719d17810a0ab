// The colours of the plots' inks, one table for both renderers (and the tests that look for the
// traces in the rendered pages).
#pragma once

#include <cstdint>

#include "certificate/plot.h"

namespace certificate {

struct Colour {
    std::uint8_t red, green, blue;
    double alpha;
};

constexpr Colour InkColour(Ink ink) {
    switch (ink) {
    case Ink::kFrame: return {0x40, 0x40, 0x40, 1.0};
    case Ink::kWindow: return {0xff, 0xf2, 0xb3, 1.0};
    case Ink::kTraceBand: return {0xa8, 0xc0, 0xf0, 1.0};
    case Ink::kTrace: return {0x1f, 0x4f, 0xbf, 1.0};
    case Ink::kMean: return {0xc0, 0x00, 0x20, 1.0};
    case Ink::kLimit: return {0x70, 0x70, 0x70, 1.0};
    case Ink::kBar: return {0xe0, 0x7b, 0x00, 1.0};
    case Ink::kUncertainty: return {0x1a, 0x8a, 0x2a, 1.0};
    }
    return {0, 0, 0, 1.0};
}

constexpr double InkWidth(Ink ink) {
    return ink == Ink::kTrace ? 1.2 : ink == Ink::kMean ? 1.6 : ink == Ink::kFrame ? 0.6 : 1.0;
}

}  // namespace certificate
