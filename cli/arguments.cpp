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
    " [--allow-simulated] (list [--serial S] | measure [--save] [--serial S | --all] [--limits FILE]"
    " [--max-offset N] [--max-std-dev X] | read [--serial S] | save [--serial S] LEFT RIGHT |"
    " history [--csv | --jsonl] [--since DATE] [--until DATE] [--serial S] [--outcome O] [--limit N] |"
    " watch)";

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
        if (p.size() != text.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < p.size() && matches; ++i)
            matches = p[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : p[i] == text[i];
        if (matches) return true;
    }
    return false;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A date and time that exist: month 1 to 12, a day the month has, hour below 24, minute and
// second below 60 (the text matched IsTimePrefix).
bool IsRealTime(const std::string& text) {
    auto number = [&](std::size_t at, std::size_t digits) {
        return digits == 0 || at + digits > text.size() ? -1 : std::stoi(text.substr(at, digits));
    };
    constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (month < 1 || month > 12 || day < 1) return false;
    if (day > kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return false;
    if (text.size() >= 16 && (number(11, 2) > 23 || number(14, 2) > 59)) return false;
    if (text.size() >= 19 && text[16] == ':' && number(17, 2) > 59) return false;
    return true;
}

bool ParseLimit(const std::string& text, std::int64_t* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && *value > 0 &&
           *value <= kLimitMax;
}

}  // namespace

std::string NotUtf8(const std::vector<std::string>& arguments) {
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
    app.add_flag("--json", options.json, "one JSON object on standard output");
    app.add_option("--db", options.db, "the record's file");
    app.add_option("--operator", options.operatorName, "who calibrates (default: $TREVALON_OPERATOR)");
    app.add_option("--station", options.station, "where (default: the host name); history: only this station's rows");
    app.add_option("--unit-id", options.unitId,
                   "the unit's identity given by the operator (e.g. its scanned label), kept beside its USB serial number");
    app.add_flag("--allow-simulated", options.allowSimulated,
                 "let measure --save and save store a simulated unit (demonstrations and tests)");
    app.require_subcommand(1, 1);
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
    app.add_subcommand("watch", "print each unit that arrives or leaves (serial number, USB port) until interrupted");
    options.arguments = arguments;

    if (const std::string invalid = NotUtf8(arguments); !invalid.empty()) return UsageError(console, arguments, invalid);

    // A word where the command belongs that names none: say so rather than "a command is required".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--db" || word == "--operator" || word == "--station" || word == "--unit-id") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        const auto named = app.get_subcommands([&](const CLI::App* command) { return command->get_name() == word; });
        if (named.empty())
            return UsageError(console, arguments, "unknown command \"" + word + "\"");
        break;
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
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

    if (app.count("--db") > 0 && options.db.empty()) return UsageError(console, arguments, "--db: the file name is empty");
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

    if (app.got_subcommand("list")) {
        options.command = CommandName::kList;
        return std::nullopt;
    }
    if (app.got_subcommand("measure")) {
        std::string error;
        if (!options.limitsFile.empty() && !ReadLimitsFile(options.limitsFile, &options.limits, &error))
            return UsageError(console, arguments, error);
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
        if (const std::string beyond = BeyondLimit(offsets); !beyond.empty()) return UsageError(console, arguments, beyond);
        options.command = CommandName::kSave;
        return std::nullopt;
    }
    if ((options.csv ? 1 : 0) + (options.json ? 1 : 0) + (options.jsonLines ? 1 : 0) > 1)
        return UsageError(console, arguments, "--csv, --json and --jsonl exclude each other");
    for (const std::string* date : {&options.since, &options.until}) {
        if (!date->empty() && (!IsTimePrefix(*date) || !IsRealTime(*date)))
            return UsageError(console, arguments, "DATE is not YYYY-MM-DD[THH:MM[:SS]][Z]: \"" + *date + "\"");
    }
    record::RowFilter& filter = options.filter;
    filter.since = options.since;
    filter.until = options.until;
    filter.unit = options.serial;
    filter.station = options.station;
    filter.operatorName = options.operatorName;
    if (!options.outcome.empty()) {
        filter.outcome = calibration::OutcomeFromName(options.outcome);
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
