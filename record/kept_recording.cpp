/*
 * Stores a calibration's captured samples as a 24-bit FLAC file and reads such a file back into
 * wave data. KeepRecording drives the writing: it checks the id, creates the folder, lets
 * WriteFlac fill a temporary file, hashes that file with FileSha256 and only then renames it into
 * place. ReadKeptRecording undoes the scaling that WriteFlac applies, so both must use the same
 * factor. A failure comes back as false or null with the reason in error.
 */
#include "record/kept_recording.h"

#include <nettle/sha2.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "calibration/calibration_result.h"
#include "calibration/offset_measurement.h"

namespace record {
namespace {

// libsndfile's int samples are full-scale 32-bit: a 24-bit sample sits in the top three bytes.
constexpr std::int32_t kTwentyFourBitScale = 256;
// Files are hashed in pieces of this size, so memory use does not grow with their length.
constexpr std::size_t kHashChunkBytes = 64 * 1024;

// Closes the handle on every early return. A deleter cannot report the result of sf_close, so
// WriteFlac closes the file itself on its successful path.
struct SoundFileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileClose>;

bool WriteFlac(const TWaveData& recording, const std::string& path, std::string* error) {
    // The smaller of the two bounds the loop, so a buffer that is only partly filled gives only
    // its recorded part.
    const std::uint32_t frames = std::min(recording.GetPosition(), recording.GetLength());
    SF_INFO info{};
    info.samplerate = static_cast<int>(recording.GetFormat().sampleRate);
    info.channels = calibration::kOffsetChannels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        *error = std::string("cannot write ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<int> block;
    constexpr std::uint32_t kBlockFrames = 4096;
    // Writes blocks of 4096 frames and a shorter last one: 10000 frames go out as 4096, 4096 and
    // 1808. Samples are interleaved by frame and multiplied by 256, so the largest 24-bit value,
    // 8388607, becomes 2147483392 and still fits an int.
    for (std::uint32_t first = 0; first < frames; first += kBlockFrames) {
        const std::uint32_t count = std::min(kBlockFrames, frames - first);
        block.resize(static_cast<std::size_t>(count) * calibration::kOffsetChannels);
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t c = 0; c < calibration::kOffsetChannels; ++c)
                block[i * calibration::kOffsetChannels + c] =
                    static_cast<int>(recording.GetSample(first + i, c)) * kTwentyFourBitScale;
        if (sf_writef_int(file.get(), block.data(), count) != count) {
            *error = std::string("cannot write ") + path + ": " + sf_strerror(file.get());
            return false;
        }
    }
    sf_write_sync(file.get());
    // release() takes the handle away from the SoundFile first, so it is closed just once. A
    // nonzero result means the file could not be finished, and KeepRecording then discards it.
    if (sf_close(file.release()) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool KeptRecordingsAvailable() { return true; }

std::string KeptRecordingName(const std::string& calibrationId) { return calibrationId + ".flac"; }

bool KeepRecording(const TWaveData& recording, const std::string& folder, const std::string& calibrationId,
                   calibration::KeptRecording* kept, std::string* error) {
    // The id becomes the file name, so it is checked before anything on disk is touched.
    if (!calibration::IsCalibrationId(calibrationId)) {
        *error = "not a calibration id: " + calibrationId;
        return false;
    }
    std::error_code failed;
    const std::filesystem::path where = std::filesystem::u8path(folder);
    std::filesystem::create_directories(where, failed);
    if (failed) {
        *error = "cannot create the folder " + folder + ": " + failed.message();
        return false;
    }
    const std::string name = KeptRecordingName(calibrationId);
    const std::string path = (where / name).u8string();
    // The temporary file lies in the same folder, so the rename stays within one file system.
    const std::string part = path + ".part";
    std::string sha256;
    // The order matters: WriteFlac has closed the file by the time FileSha256 opens it, so the
    // hash covers the complete stored bytes.
    if (!WriteFlac(recording, part, error) || !FileSha256(part, &sha256, error)) {
        std::remove(part.c_str());
        return false;
    }
    std::filesystem::rename(part, path, failed);
    if (failed) {
        std::remove(part.c_str());
        *error = "cannot put " + path + " in place: " + failed.message();
        return false;
    }
    *kept = {name, sha256};
    return true;
}

bool FileSha256(const std::string& path, std::string* hex, std::string* error) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    sha256_ctx context;
    sha256_init(&context);
    std::vector<char> chunk(kHashChunkBytes);
    // The last read usually comes up short and puts the stream in a failed state, but gcount still
    // tells how many bytes arrived; they are hashed before the loop tests the stream again.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) sha256_update(&context, static_cast<std::size_t>(got), reinterpret_cast<const std::uint8_t*>(chunk.data()));
    }
    // Reaching the end of the file also ends the loop; bad() singles out a real read error.
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    hex->clear();
    for (std::uint8_t byte : digest) {
        // Room for two digits and the terminating null; the padding turns byte 10 into "0a",
        // keeping two characters per byte.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        *hex += text;
    }
    return true;
}

std::unique_ptr<TWaveData> ReadKeptRecording(const std::string& path, std::string* error) {
    SF_INFO info{};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    // Checked before the allocations below, which are sized by info.frames. The upper limit is a
    // number of frames, 60 times kCaptureRate, whatever rate the file states.
    if (info.channels != static_cast<int>(calibration::kOffsetChannels) || info.frames <= 0 ||
        info.frames > static_cast<sf_count_t>(calibration::kCaptureRate) * 60) {
        *error = path + " is not a kept recording (two channels, up to a minute)";
        return nullptr;
    }
    const TWaveFormat format(static_cast<std::uint32_t>(info.samplerate), calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    auto recording = std::make_unique<TWaveData>(static_cast<std::uint32_t>(info.frames), format);
    std::vector<int> samples(static_cast<std::size_t>(info.frames) * calibration::kOffsetChannels);
    if (sf_readf_int(file.get(), samples.data(), info.frames) != info.frames) {
        *error = "cannot read " + path + ": " + sf_strerror(file.get());
        return nullptr;
    }
    // Samples written by WriteFlac are multiples of 256, so the division is exact: -256 gives back
    // -1.
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (std::uint32_t c = 0; c < calibration::kOffsetChannels; ++c)
            recording->SetSample(samples[static_cast<std::size_t>(i) * calibration::kOffsetChannels + c] / kTwentyFourBitScale,
                                 static_cast<std::uint32_t>(i), c);
    return recording;
}

}  // namespace record
