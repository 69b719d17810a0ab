// An in-memory buffer of interleaved little-endian integer frames in one format, with a record
// position that grows as audio is appended. The capture appends on the audio driver's thread while
// the user-interface thread reads only the record position; samples are read after the capture.
#pragma once

#include <atomic>
#include <cstdint>

#include "signal/wave_format.h"

class TWaveData {
public:
    // Allocates lengthFrames frames of zeroed sample memory; without memory (0 frames, or the
    // allocation failed) the buffer simply has no storage.
    TWaveData(std::uint32_t lengthFrames, const TWaveFormat& format);
    // Virtual because SetPosition may be overridden: a derived buffer destroyed through this type
    // must run its own destructor.
    virtual ~TWaveData();
    TWaveData(const TWaveData&) = delete;
    TWaveData& operator=(const TWaveData&) = delete;

    std::uint8_t* GetData() const { return data; }
    const TWaveFormat& GetFormat() const { return format; }
    std::uint32_t GetLength() const { return length; }
    std::uint32_t GetPosition() const { return position.load(std::memory_order_acquire); }

    std::uint32_t FramesToBytes(std::uint32_t frames) const;
    std::uint32_t BytesToFrames(std::uint32_t bytes) const;

    // One sample as a float; silence for a missing sample. 1- and 2-byte samples read as their low
    // 16 bits taken signed, so 8-bit samples read 0..255, not centred.
    float GetSample(std::uint32_t index, std::uint32_t channel) const;
    // Stores one sample; writing channel 0 advances the record position by one frame.
    bool SetSample(std::int32_t value, std::uint32_t index, std::uint32_t channel);
    // Appends the whole frames of source (already in this buffer's format) at the record position,
    // as many as fit. A full buffer accepts an append, copies nothing and returns true.
    bool AppendBytes(const void* source, std::uint32_t byteCount);

    // For a producer that writes whole frames in this buffer's format itself: the sample memory
    // of frames [first, first + count), or null when they do not all lie in the buffer. Once it
    // has written them, CountWrittenFrames(count) grows the record position as SetSample of
    // channel 0 would for each frame (unlimited), published once.
    std::uint8_t* FramesAt(std::uint32_t first, std::uint32_t count);
    void CountWrittenFrames(std::uint32_t count);

    std::uint32_t AdvancePosition(std::uint32_t frames);
    virtual void SetPosition(std::uint32_t frame);

    std::uint32_t SecondsToIndex(float seconds) const;
    double FramesToSeconds(std::uint32_t frames) const;
    float GetRecordedSeconds() const;

private:
    // Byte offset of (frame, channel), with one-channel buffers reading channel 1 as channel 0.
    std::size_t SampleOffset(std::uint32_t index, std::uint32_t channel) const;

    std::uint8_t* data = nullptr;
    TWaveFormat format;
    std::uint32_t length = 0;
    // Written by the capture thread after each appended block, read by the user-interface thread.
    std::atomic<std::uint32_t> position{0};
};
