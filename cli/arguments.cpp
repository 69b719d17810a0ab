/*
 * Turns the command line into Options, or answers it on the spot. ParseArguments declares the
 * options to CLI11, checks the encoding and the command word, lets CLI11 parse, and then enters
 * the parsed command's branch, where values kept as text are converted and checked. A returned
 * status means the line is finished; an empty result means options.command is set and the command
 * may run. Refusals go through UsageError, so they share one form. The order of the branches
 * matters: a check holds for the commands whose branches follow it, and history is what remains at
 * the end.
 */
#include "cli/arguments.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "cli/exit_codes.h"
#include "cli/limits_file.h"
#include "cli/output.h"
#include "platform/text_safety.h"

namespace cal {
namespace {

constexpr const char* kUsage =
    "usage: trevalon-cal [--json] [--db FILE] [--operator NAME] [--station NAME] [--unit-id ID]"
    " [--allow-simulated] [--server CONNECTION] (list [--serial S] | measure [--save] [--serial S | --all]"
    " [--limits FILE | --procedure FILE] [--max-offset N] [--max-std-dev X] [--reference ID] [--temperature C]"
    " [--humidity RH] [--keep-recording DIR] | read [--serial S] | save [--serial S] LEFT RIGHT |"
    " history [--server] [--csv | --jsonl] [--since DATE] [--until DATE] [--serial S]"
    " [--outcome O] [--limit N] | verify ID [--keep-recording DIR | --procedure FILE] |"
    " certificate (ID | --serial S --last | --all-since DATE) [--html] [--output DIR] [--organisation NAME]"
    " [--authorised-by NAME] | sync [--from FILE] | status | server setup | watch)";

// The most rows --limit takes: more than any record holds, and within SQLite's integer.
constexpr std::int64_t kLimitMax = 1000000000000LL;

// The first offset the memory cannot keep, as the line that refuses it; "" when both fit.
std::string BeyondLimit(const calibration::OffsetPair& offsets) {
    return calibration::StoreRefusal(offsets, {"LEFT", "RIGHT"}).value_or("");
}

// A usage error says so on the error stream, and with --json anywhere on the line also as the
// one JSON object every failure prints.
int UsageError(Console& console, const std::vector<std::string>& arguments, const std::string& what) {
    PrintError(console.err, what);
    console.err << kUsage << "\n";
    // The raw arguments are searched, not options.json, because a refusal can come before the
    // parse has set it or out of a parse that failed half way.
    if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end())
        console.out << Dump(Json{{"schema_version", record::kJsonSchemaVersion}, {"exit_code", kExitUsage},
                                 {"error", what}, {"usage", kUsage}}) << "\n";
    return kExitUsage;
}

// "YYYY-MM-DD" with an optional "THH:MM" or "THH:MM:SS" and "Z": what --since takes.
bool IsTimePrefix(const std::string& text) {
    // Digits where the pattern has 9, the pattern's character elsewhere.
    static const char* const kPatterns[] = {"9999-99-99", "9999-99-99T99:99", "9999-99-99T99:99Z",
                                            "9999-99-99T99:99:99", "9999-99-99T99:99:99Z"};
    for (const char* pattern : kPatterns) {
        const std::string p(pattern);
        // The five patterns have different lengths (10, 16, 17, 19 and 20), so at most one of them
        // is compared: "2024-05-01T10:30" has 16 characters and meets the second.
        if (p.size() != text.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < p.size() && matches; ++i)
            matches = p[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : p[i] == text[i];
        if (matches) return true;
    }
    return false;
}

// The Gregorian rule: 2024 is a leap year, 1900 is not because 100 divides it, and 2000 is because
// 400 does.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A date and time that exist: month 1 to 12, a day the month has, hour below 24, minute and
// second below 60 (the text matched IsTimePrefix).
bool IsRealTime(const std::string& text) {
    // Reads digits at a fixed position, or gives -1 where the text ends before them. std::stoi
    // throws on text that does not start with a number, so the text must have matched IsTimePrefix
    // first.
    auto number = [&](std::size_t at, std::size_t digits) {
        return digits == 0 || at + digits > text.size() ? -1 : std::stoi(text.substr(at, digits));
    };
    constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    // Must come before the next line, which indexes the table with month - 1: month 0 or 13 would
    // read outside its twelve entries.
    if (month < 1 || month > 12 || day < 1) return false;
    // February gets its extra day here: 2024-02-29 passes against 28 + 1, 2023-02-29 fails against
    // 28.
    if (day > kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return false;
    if (text.size() >= 16 && (number(11, 2) > 23 || number(14, 2) > 59)) return false;
    // Seconds start at 19 characters. The 17-character form carries its Z at index 16, where the
    // longer ones have the colon.
    if (text.size() >= 19 && text[16] == ':' && number(17, 2) > 59) return false;
    return true;
}

// std::from_chars takes neither leading spaces nor a plus sign and stops at the first character
// that is no digit, so "10x" is refused because end is not the text's end. "-5" and "0" parse but
// are not above 0, and a number too big for 64 bits gives an error. The value may be written even
// when the answer is false, so use it on true alone.
bool ParseLimit(const std::string& text, std::int64_t* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && *value > 0 &&
           *value <= kLimitMax;
}

// --temperature and --humidity over the procedure's defaults; the refusal, or "".
std::string ReadConditions(Options* options) {
    calibration::Conditions& conditions = options->procedure.conditions;
    const std::pair<const char*, std::string*> given[] = {{"temperature", &options->temperature},
                                                          {"humidity", &options->humidity}};
    for (const auto& [key, text] : given) {
        if (text->empty()) continue;
        // One line such as "temperature = 23.5" goes through the procedure file's own parser into
        // a scratch Procedure, so an option is held to the same rules as the file, and the one
        // condition is copied from it.
        Procedure probe;
        std::string error;
        // The parser reports its errors by line. The user typed no line, so that prefix of 8
        // characters is cut and the option's name takes its place.
        if (!ParseProcedure(std::string(key) + " = " + *text + "\n", &probe, &error) || (*text)[0] == '"')
            return std::string("--") + key + ": " + (error.rfind("line 1: ", 0) == 0 ? error.substr(8) : error);
        if (std::string(key) == "temperature") conditions.temperature = probe.conditions.temperature;
        else conditions.humidity = probe.conditions.humidity;
    }
    return {};
}

}  // namespace

std::string NotUtf8(const std::vector<std::string>& arguments) {
    // Arguments are counted from 1 in the message. The text is made valid UTF-8 first and its
    // control characters are escaped second, so that the quoted text can itself be printed and put
    // into the JSON error.
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (!platform::IsValidUtf8(arguments[i]))
            return "argument " + std::to_string(i + 1) + " is not valid UTF-8: \"" +
                   platform::EscapeControlCharacters(platform::WithReplacementCharacters(arguments[i])) + "\"";
    return {};
}

std::optional<int> ParseArguments(const std::vector<std::string>& arguments, Console& console, Options* parsed) {
    Options& options = *parsed;
    CLI::App app{"Measures, stores and reads the DC offsets of the Trevalon-200's two inputs, and "
                 "keeps a record of every calibration.",
                 kProgram};
    app.set_version_flag("--version", SoftwareVersion());
    app.footer(std::string(kExitCodeHelp) +
               "\nThe record: one SQLite file, by default $XDG_DATA_HOME/trevalon/calibrations.sqlite"
               " (~/.local/share/trevalon/... without it; %LOCALAPPDATA%\\trevalon\\... on Windows).");
    // CLI11 keeps references to the fields bound here and fills them during the parse. Options
    // with a value are bound as strings, so the checks after the parse can word their own
    // refusals. After a refusal the fields may be partly filled and are not to be used.
    app.add_flag("--json", options.json, "one JSON object on standard output");
    app.add_option("--db", options.db, "the record's file");
    app.add_option("--operator", options.operatorName, "who calibrates (default: $TREVALON_OPERATOR)");
    app.add_option("--station", options.station, "where (default: the host name); history: only this station's rows");
    app.add_option("--unit-id", options.unitId,
                   "the unit's identity given by the operator (e.g. its scanned label), kept beside its USB serial number");
    app.add_flag("--allow-simulated", options.allowSimulated,
                 "let measure --save and save store a simulated unit (demonstrations and tests)");
    // A local, because options.server must tell absent from given: it is set after the parse, and
    // only when the option was counted.
    std::string server;
    app.add_option("--server", server,
                   "the shared record's server: a libpq connection string or service=NAME (default: $TREVALON_SERVER, "
                   "then [server] connection in the station's cal.toml); never a password");
    app.require_subcommand(1, 1);
    // Lets the app's own options follow the command as well, so "measure --json" is read like
    // "--json measure".
    app.fallthrough();

    constexpr const char* kSerialHelp = "the unit with this USB serial number (default: the first attached)";
    CLI::App* list = app.add_subcommand("list", "the attached units: interface, USB port, product name, firmware state, sound device");
    list->add_option("--serial", options.serial, kSerialHelp);
    CLI::App* measure = app.add_subcommand("measure", "record 4 s and compute each input's offset");
    measure->add_option("--serial", options.serial, kSerialHelp);
    measure->add_flag("--all", options.all,
                      "every attached unit at once, each in a worker process of its own: one result per unit and a summary");
    measure->add_flag("--save", options.save, "store the measured offsets in the device (only when both inputs pass)");
    measure->add_option("--limits", options.limitsFile, "the limits, from a JSON or TOML file (max_offset, max_std_dev)");
    measure->add_option("--max-offset", options.maxOffset, "largest offset magnitude that passes (default 83886)");
    measure->add_option("--max-std-dev", options.maxStdDev, "largest standard deviation that passes, in counts (default 500)");
    measure->add_option("--procedure", options.procedureFile,
                        "the procedure: limits, decision rule, coverage factor, references (JSON or TOML)");
    measure->add_option("--reference", options.reference, "the termination or fixture used (listed in the procedure)");
    measure->add_option("--temperature", options.temperature, "the temperature, degrees Celsius");
    measure->add_option("--humidity", options.humidity, "the relative humidity, %");
    measure->add_option("--keep-recording", options.keepRecording, "keep the recording as FLAC in this folder");
    CLI::App* verify = app.add_subcommand("verify", "compute a calibration again from its kept recording");
    verify->add_option("ID", options.calibrationId, "the calibration id")->required();
    verify->add_option("--keep-recording", options.keepRecording, "the folder the recordings are kept in");
    verify->add_option("--procedure", options.procedureFile, "the procedure naming that folder");
    CLI::App* certificate = app.add_subcommand("certificate", "write a calibration's certificate (PDF; --html too)");
    // Not required, unlike verify's ID: --last and --all-since select calibrations too, and the
    // certificate branch below checks that one way was given.
    certificate->add_option("ID", options.calibrationId, "the calibration id");
    certificate->add_option("--serial", options.serial, "the unit's serial number or unit id (with --last)");
    certificate->add_flag("--last", options.last, "the unit's newest calibration");
    certificate->add_option("--all-since", options.allSince, "one for each calibration at or after DATE");
    certificate->add_flag("--html", options.html, "also the self-contained HTML form");
    certificate->add_option("--output", options.outputFolder, "the folder to write into (default: the current one)");
    certificate->add_option("--organisation", options.organisation,
                            "the issuing organisation (default: $TREVALON_ORGANISATION)");
    certificate->add_option("--authorised-by", options.authorisedBy, "the signatory (default: a line to sign)");
    CLI::App* read = app.add_subcommand("read", "the offsets stored in the device");
    read->add_option("--serial", options.serial, kSerialHelp);
    CLI::App* save = app.add_subcommand("save", "store two offsets in the device");
    save->add_option("--serial", options.serial, kSerialHelp);
    save->add_option("LEFT", options.left, "left offset (signed 32-bit)")->required();
    save->add_option("RIGHT", options.right, "right offset (signed 32-bit)")->required();
    CLI::App* history = app.add_subcommand("history", "the recorded calibrations");
    history->add_flag("--csv", options.csv, "comma-separated values");
    history->add_option("--serial", options.serial, "only the rows of the unit with this serial number");
    history->add_option("--since", options.since, "only rows at or after DATE (YYYY-MM-DD[THH:MM[:SS]][Z])");
    history->add_option("--until", options.until, "only rows at or before DATE (the whole day, minute or second named)");
    history->add_option("--outcome", options.outcome, "only rows with this outcome (measured, stored, failed, interrupted)");
    history->add_option("--limit", options.limit, "only the newest N rows (still oldest first)");
    history->add_flag("--jsonl", options.jsonLines, "one JSON object per row and line (JSON Lines)");
    // history has its own --server flag beside the app's option of that name: after the word
    // history it is this flag without a value, before it the connection. app.count("--server")
    // below counts the app's option alone.
    history->add_flag("--server", options.fromServer,
                      "the shared record's rows, every station's (the station's rows not forwarded yet marked as waiting)");
    CLI::App* sync = app.add_subcommand("sync", "forward the calibrations the shared record lacks");
    sync->add_option("--from", options.syncFrom, "another record file (e.g. a Windows station's) to forward");
    app.add_subcommand("status", "the calibrations waiting to be forwarded, and the last forward");
    CLI::App* serverCommand = app.add_subcommand("server", "the shared record's server");
    serverCommand->add_subcommand("setup", "create or update the shared record's schema and its two roles");
    serverCommand->require_subcommand(1, 1);
    app.add_subcommand("watch", "print each unit that arrives or leaves (serial number, USB port) until interrupted");
    options.arguments = arguments;

    // Comes before the checks that quote an argument, so what they print and put into the JSON
    // error is valid UTF-8.
    if (const std::string invalid = NotUtf8(arguments); !invalid.empty()) return UsageError(console, arguments, invalid);

    // A word where the command belongs that names none: say so rather than "a command is required".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // These are the app's options that take a value; the value is skipped so that in
        // "--station lab measure" the first word tested is measure, not lab. A new app option with
        // a value must be added here, or its value is refused as an unknown command. The form
        // --db=FILE needs no skip, since it starts with a dash.
        if (word == "--db" || word == "--operator" || word == "--station" || word == "--unit-id" || word == "--server") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        const auto named = app.get_subcommands([&](const CLI::App* command) { return command->get_name() == word; });
        if (named.empty())
            return UsageError(console, arguments, "unknown command \"" + word + "\"");
        // Words after the command are its own (LEFT, RIGHT, ID) and are left to CLI11.
        break;
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // CLI11 signals --help and --version by throwing types derived from ParseError, so their
    // handlers must stand before its handler, or both would end as usage errors.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        console.out << app.help();
        return kExitSuccess;
    } catch (const CLI::CallForVersion&) {
        console.out << SoftwareVersion() << "\n";
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        return UsageError(console, arguments, e.what());
    }

    // count tells an option given as "" from one not given. Without this test an empty --db would
    // quietly mean the default record.
    if (app.count("--db") > 0 && options.db.empty()) return UsageError(console, arguments, "--db: the file name is empty");
    // An empty serial means the first attached unit to these commands, so --serial "" from an
    // unset shell variable would pick a unit nobody named.
    for (const CLI::App* command : {list, measure, read, save}) {
        if (command->parsed() && command->count("--serial") > 0 && options.serial.empty())
            return UsageError(console, arguments, "--serial: the serial number is empty");
    }
    if (options.all && (!options.serial.empty() || !options.unitId.empty()))
        return UsageError(console, arguments, "--all calibrates every unit: it takes neither --serial nor --unit-id");
    if (app.got_subcommand("watch")) {
        options.command = CommandName::kWatch;
        return std::nullopt;
    }
    if (app.count("--server") > 0) {
        if (server.empty()) return UsageError(console, arguments, "--server: the connection is empty");
        options.server = server;
    }
    if (app.got_subcommand("sync")) {
        if (sync->count("--from") > 0 && options.syncFrom.empty())
            return UsageError(console, arguments, "--from: the file name is empty");
        options.command = CommandName::kSync;
        return std::nullopt;
    }
    if (app.got_subcommand("status")) {
        options.command = CommandName::kStatus;
        return std::nullopt;
    }
    if (app.got_subcommand("server")) {
        // setup is the one subcommand of server, and require_subcommand(1, 1) has made sure it was
        // given.
        options.command = CommandName::kServerSetup;
        return std::nullopt;
    }

    if (app.got_subcommand("list")) {
        options.command = CommandName::kList;
        return std::nullopt;
    }
    if (app.got_subcommand("measure")) {
        std::string error;
        if (!options.limitsFile.empty() && !options.procedureFile.empty())
            return UsageError(console, arguments, "--limits and --procedure exclude each other");
        if (!options.limitsFile.empty() && !ReadLimitsFile(options.limitsFile, &options.limits, &error))
            return UsageError(console, arguments, error);
        if (!options.procedureFile.empty()) {
            if (!ReadProcedureFile(options.procedureFile, &options.procedure, &error))
                return UsageError(console, arguments, error);
            options.limits = options.procedure.limits;
        }
        // Has to follow the reading of the procedure file: it writes into options.procedure, so
        // the command line's values replace the file's.
        if (const std::string bad = ReadConditions(&options); !bad.empty()) return UsageError(console, arguments, bad);
        // Asks no more than whether the reference is listed; the date is a filler, as the due date
        // is judged against the current day when the command runs.
        if (!options.reference.empty() &&
            calibration::CheckReference(options.procedure.references, options.reference, "0000-00-00").state ==
                calibration::ReferenceState::kUnknown)
            return UsageError(console, arguments, "--reference: " + options.reference + " is not in the procedure's list" +
                                                      (options.procedureFile.empty() ? " (no --procedure given)" : ""));
        if (options.keepRecording.empty()) options.keepRecording = options.procedure.keepRecording;
        // Options outrank files, so this comes after the files are read: with max_offset 1000 in
        // the file, --max-offset 500 leaves 500 as the limit.
        if (!options.maxOffset.empty() && !SetLimit("max_offset", options.maxOffset, &options.limits, &error))
            return UsageError(console, arguments, "--max-offset: " + error);
        if (!options.maxStdDev.empty() && !SetLimit("max_std_dev", options.maxStdDev, &options.limits, &error))
            return UsageError(console, arguments, "--max-std-dev: " + error);
        options.command = CommandName::kMeasure;
        return std::nullopt;
    }
    if (app.got_subcommand("read")) {
        options.command = CommandName::kRead;
        return std::nullopt;
    }
    if (app.got_subcommand("save")) {
        calibration::OffsetPair& offsets = options.offsets;
        if (!calibration::ParseOffset(options.left, &offsets.left))
            return UsageError(console, arguments, "LEFT is not a signed 32-bit integer: \"" + options.left + "\"");
        if (!calibration::ParseOffset(options.right, &offsets.right))
            return UsageError(console, arguments, "RIGHT is not a signed 32-bit integer: \"" + options.right + "\"");
        // A number can fit 32 bits and still be more than the device's memory keeps, so both
        // offsets are tested again here, before a device is opened.
        if (const std::string beyond = BeyondLimit(offsets); !beyond.empty()) return UsageError(console, arguments, beyond);
        options.command = CommandName::kSave;
        return std::nullopt;
    }
    if (app.got_subcommand("verify")) {
        std::string error;
        if (!calibration::IsCalibrationId(options.calibrationId))
            return UsageError(console, arguments, "ID is not a calibration id: \"" + options.calibrationId + "\"");
        if (!options.procedureFile.empty() && !ReadProcedureFile(options.procedureFile, &options.procedure, &error))
            return UsageError(console, arguments, error);
        if (options.keepRecording.empty()) options.keepRecording = options.procedure.keepRecording;
        if (options.keepRecording.empty())
            return UsageError(console, arguments, "verify: name the folder of the kept recordings (--keep-recording DIR)");
        options.command = CommandName::kVerify;
        return std::nullopt;
    }
    if (app.got_subcommand("certificate")) {
        // Adds up the ways given: ID with --last makes 2 and a bare certificate 0, and both are
        // refused. --serial does not count, being no selection without --last.
        const int ways = (options.calibrationId.empty() ? 0 : 1) + (options.last ? 1 : 0) + (options.allSince.empty() ? 0 : 1);
        if (ways != 1)
            return UsageError(console, arguments, "certificate: give one of ID, --serial S --last, --all-since DATE");
        if (!options.calibrationId.empty() && !calibration::IsCalibrationId(options.calibrationId))
            return UsageError(console, arguments, "ID is not a calibration id: \"" + options.calibrationId + "\"");
        if (options.last && options.serial.empty())
            return UsageError(console, arguments, "certificate --last: name the unit with --serial S");
        // The order of the two tests matters: IsRealTime picks digits out by position and relies
        // on IsTimePrefix having matched the text.
        if (!options.allSince.empty() && (!IsTimePrefix(options.allSince) || !IsRealTime(options.allSince)))
            return UsageError(console, arguments, "DATE is not YYYY-MM-DD[THH:MM[:SS]][Z]: \"" + options.allSince + "\"");
        options.command = CommandName::kCertificate;
        return std::nullopt;
    }
    // History alone arrives here, since the other commands have returned. Two or three output
    // forms together are refused; --json is the app's option, the other two are history's own.
    if ((options.csv ? 1 : 0) + (options.json ? 1 : 0) + (options.jsonLines ? 1 : 0) > 1)
        return UsageError(console, arguments, "--csv, --json and --jsonl exclude each other");
    for (const std::string* date : {&options.since, &options.until}) {
        if (!date->empty() && (!IsTimePrefix(*date) || !IsRealTime(*date)))
            return UsageError(console, arguments, "DATE is not YYYY-MM-DD[THH:MM[:SS]][Z]: \"" + *date + "\"");
    }
    record::RowFilter& filter = options.filter;
    // For history, --operator and --station select rows instead of naming who calibrates and
    // where, so they are passed on as given, with no default from the environment or the host
    // name.
    filter.since = options.since;
    filter.until = options.until;
    filter.unit = options.serial;
    filter.station = options.station;
    filter.operatorName = options.operatorName;
    if (!options.outcome.empty()) {
        filter.outcome = calibration::OutcomeFromName(options.outcome);
        // An unknown word gives no outcome. The one for a calibration in progress is refused as
        // well, since the message and the help offer four words without it.
        if (!filter.outcome || *filter.outcome == calibration::Outcome::kInProgress)
            return UsageError(console, arguments,
                              "--outcome: not one of measured, stored, failed, interrupted: \"" + options.outcome + "\"");
    }
    if (!options.limit.empty()) {
        std::int64_t limit = 0;
        if (!ParseLimit(options.limit, &limit))
            return UsageError(console, arguments, "--limit: not a whole number above 0: \"" + options.limit + "\"");
        filter.limit = limit;
    }
    if (app.got_subcommand("history") && history->count("--serial") > 0 && options.serial.empty())
        return UsageError(console, arguments, "--serial: the serial number is empty");
    options.command = CommandName::kHistory;
    return std::nullopt;
}

}  // namespace cal
