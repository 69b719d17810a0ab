// Byte-order helpers: the device's reports are little-endian, the DSP module's words big-endian.
// Written with shifts, so they are the same on every host.
#pragma once

#include <cstdint>

namespace platform {

inline std::uint16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t ReadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t ReadBe32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline void WriteBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void WriteBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// htons / htonl and back: network (big-endian) order for a word held in host order.
inline std::uint16_t HostToNet16(std::uint16_t v) {
    std::uint8_t b[2];
    WriteBe16(b, v);
    std::uint16_t out;
    __builtin_memcpy(&out, b, 2);
    return out;
}
inline std::uint32_t HostToNet32(std::uint32_t v) {
    std::uint8_t b[4];
    WriteBe32(b, v);
    std::uint32_t out;
    __builtin_memcpy(&out, b, 4);
    return out;
}
inline std::uint16_t NetToHost16(std::uint16_t v) { return HostToNet16(v); }
inline std::uint32_t NetToHost32(std::uint32_t v) { return HostToNet32(v); }

}  // namespace platform
