// The recording a calibration's offsets came from, kept as a lossless audio file (FLAC, 24-bit,
// through libsndfile) named by the calibration id, with the SHA-256 of its bytes (nettle) for the
// row, and read back sample for sample, so the offsets and uncertainties can be computed again
// from it (trevalon-cal verify). A build without libsndfile (the Windows builds) keeps none.
#pragma once

#include <memory>
#include <string>

#include "calibration/traceability.h"
#include "signal/wave_data.h"

namespace record {

bool KeptRecordingsAvailable();

// The kept file's name for a calibration id: "<id>.flac".
std::string KeptRecordingName(const std::string& calibrationId);

// Writes the recorded frames into folder (created when missing) under KeptRecordingName, beside
// the path first and renamed onto it when complete; sets kept (the name and the SHA-256). False
// with the reason.
bool KeepRecording(const TWaveData& recording, const std::string& folder, const std::string& calibrationId,
                   calibration::KeptRecording* kept, std::string* error);

// The SHA-256 of a file's bytes, lower-case hex.
bool FileSha256(const std::string& path, std::string* hex, std::string* error);

// A kept file read back in the capture format; null with the reason.
std::unique_ptr<TWaveData> ReadKeptRecording(const std::string& path, std::string* error);

}  // namespace record
