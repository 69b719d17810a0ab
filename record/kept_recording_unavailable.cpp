/*
 * Serves a build without libsndfile and nettle: a kept file can still be named, while keeping,
 * hashing and reading fail at once with a reason in error and leave the other outputs untouched.
 */
#include "record/kept_recording.h"

namespace record {

bool KeptRecordingsAvailable() { return false; }

std::string KeptRecordingName(const std::string& calibrationId) { return calibrationId + ".flac"; }

bool KeepRecording(const TWaveData&, const std::string&, const std::string&, calibration::KeptRecording*,
                   std::string* error) {
    *error = "this build keeps no recordings (no libsndfile)";
    return false;
}

bool FileSha256(const std::string& path, std::string* hex, std::string* error) {
    (void)hex;
    *error = "this build computes no SHA-256 (no nettle): " + path;
    return false;
}

std::unique_ptr<TWaveData> ReadKeptRecording(const std::string& path, std::string* error) {
    *error = "this build reads no kept recordings (no libsndfile): " + path;
    return nullptr;
}

}  // namespace record
