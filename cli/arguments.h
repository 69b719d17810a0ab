// trevalon-cal's command line: the options, the command it names and the checks of its values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/offset_limits.h"
#include "calibration/stored_offsets.h"
#include "cli/cal_commands.h"
#include "cli/procedure_file.h"
#include "record/calibration_record.h"

namespace cal {

enum class CommandName { kList, kMeasure, kRead, kSave, kHistory, kVerify, kCertificate, kSync, kStatus, kServerSetup, kWatch };

struct Options {
    CommandName command = CommandName::kList;
    bool json = false;
    std::string db;
    bool save = false;
    bool csv = false;
    std::string since;
    std::string left;
    std::string right;
    std::string operatorName;
    std::string station;
    // list, measure, read, save --serial: the unit to use, by its USB serial number;
    // history --serial: a unit's serial number or unit id
    std::string serial;
    bool all = false;      // measure --all: every attached unit, each in a worker of its own
    // The command line as given (without the program's name): what --all's workers are run with.
    std::vector<std::string> arguments;
    std::string unitId;    // --unit-id: the operator's name for the unit (a scanned label)
    bool allowSimulated = false;
    // --server: the shared record's server (a libpq connection string or "service=NAME"), when given.
    std::optional<std::string> server;
    bool fromServer = false;  // history --server: the shared record's rows
    std::string syncFrom;     // sync --from: another station's record file
    std::string until;
    std::string outcome;
    std::string limit;
    bool jsonLines = false;
    std::string limitsFile;
    std::string maxOffset;
    std::string maxStdDev;
    calibration::OffsetLimits limits;
    // Traceability: the procedure file (its limits are options.limits), the reference, the
    // conditions, the folder the recordings are kept in.
    std::string procedureFile;
    Procedure procedure;
    std::string reference;
    std::string temperature;
    std::string humidity;
    std::string keepRecording;
    // verify ID, certificate ID: the calibration id; certificate's other selections and forms.
    std::string calibrationId;
    bool last = false;
    std::string allSince;
    bool html = false;
    std::string outputFolder;
    std::string organisation;
    std::string authorisedBy;
    // history's filter, once parsed.
    record::RowFilter filter;
    // save's two offsets, once parsed.
    calibration::OffsetPair offsets;
};

// The first argument that is not UTF-8, as the line that refuses it; "" when all are.
std::string NotUtf8(const std::vector<std::string>& arguments);

// Reads the command line into options. The exit status when the line is answered here (help, the
// version, a usage error, with its line on the error stream and, with --json, its JSON object);
// nothing when the command is to run.
std::optional<int> ParseArguments(const std::vector<std::string>& arguments, Console& console, Options* options);

}  // namespace cal
