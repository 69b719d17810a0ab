/*
 * Moves rows that wait in the station's record to the server, batch by batch. A pass reads the
 * oldest waiting rows, forwards them, and marks in the local record those the server reports as
 * delivered; marking comes last, so a row is never noted as forwarded before the server has it.
 * Rows the server turns down are remembered for the length of the call, so that later passes skip
 * them. The first error ends the loop.
 */
#include "record/postgres/outbox.h"

#include <algorithm>
#include <set>

#include "platform/system_info.h"

namespace record::postgres {

ForwardOutcome ForwardWaiting(SqliteRecord& local, PostgresRecord& server, std::size_t maxBatches,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
    ForwardOutcome outcome;
    std::int64_t total = 0;
    if (const ReadResult counted = local.CountWaiting(&total); !counted.ok) {
        outcome.error = "the station's record could not be read: " + counted.error;
        return outcome;
    }
    // Rows the server refused stay waiting; later batches go past them.
    std::set<std::string> refused;
    std::int64_t forwarded = 0;
    // With maxBatches at 0 there is no cap, and an empty batch or an error ends the loop.
    for (std::size_t batches = 0; maxBatches == 0 || batches < maxBatches; ++batches) {
        std::vector<calibration::CalibrationResult> rows;
        // Refused rows still count as waiting and may come first, so the limit grows by their
        // number: with 3 refused, 3 more rows are asked for and a full batch can still be found.
        const auto limit = static_cast<std::int64_t>(PostgresRecord::kBatchRows + refused.size());
        const ReadResult read = local.Waiting(limit, [&](const calibration::CalibrationResult& row) {
            if (refused.count(row.calibrationId) == 0) rows.push_back(row);
            return rows.size() < PostgresRecord::kBatchRows;
        });
        if (!read.ok) {
            outcome.error = "the station's record could not be read: " + read.error;
            return outcome;
        }
        if (rows.empty()) break;
        std::vector<const calibration::CalibrationResult*> batch;
        // The pointers lead into rows, which must not grow from here on; delivered below holds the
        // same pointers.
        for (const auto& row : rows) batch.push_back(&row);
        ForwardReport report;
        ServerError error;
        if (!server.Forward(batch, &report, &error)) {
            outcome.error = error.message;
            outcome.serverFailed = true;
            break;
        }
        std::vector<const calibration::CalibrationResult*> delivered;
        const std::set<std::string> ids(report.delivered.begin(), report.delivered.end());
        for (const auto* row : batch) {
            if (ids.count(row->calibrationId) > 0) delivered.push_back(row);
        }
        refused.insert(report.notYours.begin(), report.notYours.end());
        outcome.report.added += report.added;
        outcome.report.completed += report.completed;
        outcome.report.kept += report.kept;
        outcome.report.delivered.insert(outcome.report.delivered.end(), report.delivered.begin(),
                                        report.delivered.end());
        outcome.report.notYours.insert(outcome.report.notYours.end(), report.notYours.begin(), report.notYours.end());
        if (const KeepResult marked = local.MarkForwarded(delivered, platform::UtcTimestampMs()); !marked.kept()) {
            // The server has them; the next forward sends them again, which changes nothing.
            outcome.error = "the station's record could not note what was forwarded: " + marked.error;
            break;
        }
        forwarded += static_cast<std::int64_t>(delivered.size());
        if (progress) progress(forwarded, total);
    }
    // Refused rows turn an otherwise successful run into a failed one, but do not replace an
    // earlier error.
    if (outcome.error.empty() && !outcome.report.notYours.empty()) {
        outcome.serverFailed = true;
        outcome.error = std::to_string(outcome.report.notYours.size()) +
                        " calibration(s) are on the server already, forwarded by another station's login (first: " +
                        outcome.report.notYours.front() + ")";
    }
    local.CountWaiting(&outcome.waiting);
    outcome.ok = outcome.error.empty();
    return outcome;
}

}  // namespace record::postgres
