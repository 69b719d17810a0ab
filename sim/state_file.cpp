/*
 * Converts the lasting memory to one byte image and back: a header, a calibration section, a flash
 * section and a CRC-32 over all that precedes it. Flash pages that are fully erased are left out
 * when encoding, and decoding restores them by filling the flash with the erased byte first.
 * Decoding checks the framing and checksum, then walks the sections twice, first only to check
 * them and then to copy. A failure is reported through a reason text and leaves the caller's
 * memory as it was.
 */
#include "sim/state_file.h"

#include <cstring>

#include "platform/byte_order.h"

namespace sim {

namespace sf = state_file;

namespace {

// Has to match the byte that LastingMemory::Erased fills with, since pages skipped as erased come
// back as this value.
constexpr std::uint8_t kErasedByte = 0xFF;

// One compare per page rather than a loop per byte: a flash image has 4096 pages to look at.
bool IsErased(const std::uint8_t* page) {
    static const std::array<std::uint8_t, sf::kPageSize> erased = LastingMemory::Erased<sf::kPageSize>();
    return std::memcmp(page, erased.data(), sf::kPageSize) == 0;
}

// Appends a section header and returns where its payload starts.
std::size_t BeginSection(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, 4>& tag,
                         std::size_t payloadLength) {
    // Callers get an offset and not a pointer, because a later resize may move the buffer.
    const std::size_t at = out.size();
    out.resize(at + sf::kSectionHeaderSize + payloadLength);
    std::memcpy(out.data() + at + sf::kTagAt, tag.data(), tag.size());
    platform::WriteLe32(out.data() + at + sf::kPayloadLengthAt, static_cast<std::uint32_t>(payloadLength));
    return at + sf::kSectionHeaderSize;
}

// The addresses come out in ascending order, which DecodeFlash insists on. A tail shorter than a
// page is not looked at.
std::vector<std::size_t> WrittenPages(const std::vector<std::uint8_t>& flash) {
    std::vector<std::size_t> pages;
    for (std::size_t address = 0; address + sf::kPageSize <= flash.size(); address += sf::kPageSize)
        if (!IsErased(flash.data() + address)) pages.push_back(address);
    return pages;
}

// Returns false so that a check can fail in one return statement; reason must not be null.
bool Fail(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
}

// The flash pages of a section, written into *flash (erased beforehand), or only checked when
// flash is null.
bool DecodeFlash(const std::uint8_t* payload, std::size_t length, std::vector<std::uint8_t>* flash,
                 std::string* reason) {
    // A length of zero passes: it stands for a flash with no written pages.
    if (length % sf::kPageEntrySize != 0) return Fail(reason, "flash section of a broken length");
    std::size_t next = 0;  // the lowest address the next page may have
    for (std::size_t at = 0; at < length; at += sf::kPageEntrySize) {
        const std::uint32_t address = platform::ReadLe32(payload + at + sf::kPageAddressAt);
        // Since next lies one page past the previous address, this refuses repeated pages as well
        // as unsorted ones. The copy below has no check of its own and relies on this range test,
        // and on *flash already being kFlashSize bytes long.
        if (address % sf::kPageSize != 0 || address < next || address >= sf::kFlashSize)
            return Fail(reason, "flash page address out of order or range");
        if (flash != nullptr)
            std::memcpy(flash->data() + address, payload + at + sf::kPageDataAt, sf::kPageSize);
        next = address + sf::kPageSize;
    }
    return true;
}

// The sections of a body whose checksum holds, read into *memory, or only checked when memory is
// null. Reading a body that passed the check cannot fail.
bool DecodeSections(const std::uint8_t* data, std::size_t checked, std::uint16_t sections,
                    LastingMemory* memory, std::string* reason) {
    bool haveCalibration = false, haveFlash = false;
    std::size_t at = sf::kHeaderSize;
    for (std::uint16_t i = 0; i < sections; ++i) {
        // at never exceeds checked, so the subtraction cannot wrap. Comparing with what is left,
        // here and for the payload, avoids adding an unchecked length to an offset: a length of
        // 0xFFFFFFFF simply fails.
        if (checked - at < sf::kSectionHeaderSize) return Fail(reason, "section beyond the body");
        const std::uint8_t* tag = data + at + sf::kTagAt;
        const std::uint32_t length = platform::ReadLe32(data + at + sf::kPayloadLengthAt);
        const std::size_t payloadAt = at + sf::kSectionHeaderSize;
        if (length > checked - payloadAt) return Fail(reason, "section beyond the body");
        // The sections may come in either order, but each exactly once.
        if (std::memcmp(tag, sf::kCalibrationTag.data(), 4) == 0) {
            if (haveCalibration || length != sf::kCalibrationSize)
                return Fail(reason, "calibration section repeated or of a wrong length");
            if (memory != nullptr)
                std::memcpy(memory->calibration.data(), data + payloadAt, sf::kCalibrationSize);
            haveCalibration = true;
        } else if (std::memcmp(tag, sf::kFlashTag.data(), 4) == 0) {
            if (haveFlash) return Fail(reason, "flash section repeated");
            if (!DecodeFlash(data + payloadAt, length, memory != nullptr ? &memory->flash : nullptr, reason))
                return false;
            haveFlash = true;
        } else {
            // Unknown tags are refused and not skipped, so a file with a new kind of section
            // cannot be read by this decoder.
            return Fail(reason, "unknown section");
        }
        at = payloadAt + length;
    }
    // Catches bytes left over when the header counts fewer sections than the body holds.
    if (at != checked) return Fail(reason, "body length does not match its sections");
    if (!haveCalibration || !haveFlash) return Fail(reason, "a section is missing");
    return true;
}

}  // namespace

// The standard reflected CRC-32, with the value inverted at the start and the end; empty input
// gives 0.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The negated low bit is a mask of all ones or all zeros, which applies the polynomial
        // without a branch: a crc of 1 becomes 0xEDB88320, while 2 just shifts to 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<std::uint8_t> EncodeState(const LastingMemory& memory) {
    std::vector<std::uint8_t> out(sf::kHeaderSize);
    std::memcpy(out.data() + sf::kMagicAt, sf::kMagic.data(), sf::kMagic.size());
    platform::WriteLe16(out.data() + sf::kVersionAt, sf::kVersion);
    platform::WriteLe16(out.data() + sf::kSectionCountAt, sf::kSectionCount);

    const std::size_t calibration = BeginSection(out, sf::kCalibrationTag, sf::kCalibrationSize);
    std::memcpy(out.data() + calibration, memory.calibration.data(), sf::kCalibrationSize);

    const std::vector<std::size_t> pages = WrittenPages(memory.flash);
    // The pages are collected first because the section header needs the payload length before any
    // entry is written.
    std::size_t entry = BeginSection(out, sf::kFlashTag, pages.size() * sf::kPageEntrySize);
    for (std::size_t address : pages) {
        platform::WriteLe32(out.data() + entry + sf::kPageAddressAt, static_cast<std::uint32_t>(address));
        std::memcpy(out.data() + entry + sf::kPageDataAt, memory.flash.data() + address, sf::kPageSize);
        entry += sf::kPageEntrySize;
    }

    // The body length is known only once both sections are in place, and must be written before
    // the checksum, which covers the header too.
    platform::WriteLe32(out.data() + sf::kBodyLengthAt, static_cast<std::uint32_t>(out.size() - sf::kHeaderSize));
    // Computed before the buffer grows, so the checksum does not cover its own bytes.
    const std::uint32_t crc = Crc32(out.data(), out.size());
    out.resize(out.size() + sf::kChecksumSize);
    platform::WriteLe32(out.data() + out.size() - sf::kChecksumSize, crc);
    return out;
}

bool DecodeState(const std::uint8_t* data, std::size_t size, LastingMemory* memory, std::string* reason) {
    if (size < sf::kMagic.size() || std::memcmp(data + sf::kMagicAt, sf::kMagic.data(), sf::kMagic.size()) != 0)
        return Fail(reason, size < sf::kMagic.size() ? "truncated" : "not a state file (wrong magic)");
    if (size < sf::kHeaderSize + sf::kChecksumSize) return Fail(reason, "truncated");
    // Judged before the lengths and the checksum, so that a file of another version is reported as
    // such and not as damaged.
    const std::uint16_t version = platform::ReadLe16(data + sf::kVersionAt);
    if (version != sf::kVersion) return Fail(reason, "version " + std::to_string(version) + " unknown");
    const std::uint32_t bodyLength = platform::ReadLe32(data + sf::kBodyLengthAt);
    const std::size_t expected = sf::kHeaderSize + static_cast<std::size_t>(bodyLength) + sf::kChecksumSize;
    // The first test matters where size_t has 32 bits: a bodyLength of 0xFFFFFFFF would wrap
    // expected to a small number that the second test lets through.
    if (bodyLength > size || size < expected) return Fail(reason, "truncated");
    if (size > expected) return Fail(reason, "trailing bytes after the checksum");
    const std::size_t checked = sf::kHeaderSize + bodyLength;
    if (Crc32(data, checked) != platform::ReadLe32(data + checked)) return Fail(reason, "checksum mismatch");

    // Checked whole before anything is taken: a file is taken whole or not at all. Taking it
    // then writes over the memory in place, without a second flash image.
    const std::uint16_t sections = platform::ReadLe16(data + sf::kSectionCountAt);
    if (!DecodeSections(data, checked, sections, nullptr, reason)) return false;
    // Gives the flash its full size for the page copies and clears old contents, as the file names
    // only the written pages.
    memory->flash.assign(sf::kFlashSize, kErasedByte);
    return DecodeSections(data, checked, sections, memory, reason);
}

}  // namespace sim
