/*
 * Reads a calibration procedure from TOML-style lines or a JSON object and answers questions about
 * it afterwards. Both readers reduce each entry to a key and a Value and pass it to
 * SetProcedureKey or SetReferenceKey, so the two forms share their checks, and a bare value under
 * another top-level key goes on to SetLimit. ParseProcedure works on a copy and assigns it only
 * after the references have been checked as a whole. Uncertainty and ReferenceAllowsStore then
 * work from the finished Procedure.
 */
#include "cli/procedure_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <locale>
#include <set>
#include <sstream>

#include "cli/limits_file.h"
#include "platform/files.h"

namespace cal {
namespace {

// One value as read: its text, and whether it was a string (quoted) rather than a number or date.
struct Value {
    std::string text;
    bool quoted = false;
};

// Strips the ends only, including the carriage return of a CRLF line; blanks inside the text stay.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool ParseNumber(const Value& value, double* number) {
    // A quoted "2" is a string, not a number, and is refused even though its text would parse.
    if (value.quoted) return false;
    std::istringstream in(value.text);
    in.imbue(std::locale::classic());
    in >> *number;
    // The peek() finds leftovers: "1.5 V" stops at the blank and is refused. It has to come after
    // fail(), since peeking at an exhausted stream sets the fail bit.
    return !value.text.empty() && !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(*number);
}

// Returns false in every case, so a caller can set the message and leave in one statement.
bool Fail(std::string* error, const std::string& key, const std::string& reason) {
    *error = key + ": " + reason;
    return false;
}

// Accepts a number up to and including high; lowIncluded says whether low itself is allowed. The
// target is written only on success.
bool SetNumberIn(const std::string& key, const Value& value, double low, double high, bool lowIncluded,
                 double* target, std::string* error) {
    double number = 0.0;
    // A humidity of 0 passes with low included, while a coverage_factor of 0 is refused with it
    // excluded.
    if (!ParseNumber(value, &number) || (lowIncluded ? number < low : number <= low) || number > high) {
        std::ostringstream range;
        // The classic locale keeps the bounds in a message independent of the user's settings.
        // With the stream's default precision, an upper bound of 1000000 appears as 1e+06.
        range.imbue(std::locale::classic());
        range << "must be a number " << (lowIncluded ? "from " : "above ") << low << " up to " << high;
        return Fail(error, key, range.str() + ": \"" + value.text + "\"");
    }
    *target = number;
    return true;
}

bool SetString(const std::string& key, const Value& value, std::string* target, std::string* error) {
    // A bare word is refused even where its text would do, so version = 2 has to be written as
    // version = "2".
    if (!value.quoted || value.text.empty()) return Fail(error, key, "must be a non-empty string");
    *target = value.text;
    return true;
}

bool SetReferenceKey(const std::string& key, const Value& value, calibration::Reference* reference,
                     std::string* error) {
    // The prefix tells a reference's key from the procedure's own in messages, as
    // termination_uncertainty exists in both.
    const std::string name = "reference." + key;
    if (key == "id") return SetString(name, value, &reference->id, error);
    if (key == "description") return SetString(name, value, &reference->description, error);
    if (key == "due") {
        // Whether the date was quoted is not looked at: TOML allows a bare date, and JSON can only
        // give a string.
        if (!calibration::IsIsoDate(value.text)) return Fail(error, name, "must be a date YYYY-MM-DD: \"" + value.text + "\"");
        reference->dueDate = value.text;
        return true;
    }
    if (key == "termination_uncertainty") {
        double number = 0.0;
        if (!SetNumberIn(name, value, 0.0, 1e6, true, &number, error)) return false;
        reference->termination = number;
        return true;
    }
    return Fail(error, name, "unknown key (id, due, description, termination_uncertainty)");
}

// Known keys are tried first and what remains is offered to SetLimit, so the limit keys and their
// ranges are the same as in a limits file.
bool SetProcedureKey(const std::string& key, const Value& value, Procedure* procedure, std::string* error) {
    if (key == "procedure") return SetString(key, value, &procedure->name, error);
    if (key == "version") return SetString(key, value, &procedure->version, error);
    if (key == "keep_recording") return SetString(key, value, &procedure->keepRecording, error);
    if (key == "rule") {
        const auto rule = calibration::DecisionRuleFromName(value.text);
        // Both conditions are needed: a bare simple names a rule but is not a string.
        if (!value.quoted || !rule) return Fail(error, key, "must be \"simple\" or \"guarded\": \"" + value.text + "\"");
        procedure->rule = *rule;
        return true;
    }
    // Above 0 and up to 10: the lower bound is excluded here, unlike for the other ranges below.
    if (key == "coverage_factor") return SetNumberIn(key, value, 0.0, 10.0, false, &procedure->coverageFactor, error);
    double number = 0.0;
    if (key == "termination_uncertainty") {
        if (!SetNumberIn(key, value, 0.0, 1e6, true, &number, error)) return false;
        procedure->termination = number;
        return true;
    }
    if (key == "temperature") {
        if (!SetNumberIn(key, value, -50.0, 100.0, true, &number, error)) return false;
        procedure->conditions.temperature = number;
        return true;
    }
    if (key == "humidity") {
        if (!SetNumberIn(key, value, 0.0, 100.0, true, &number, error)) return false;
        procedure->conditions.humidity = number;
        return true;
    }
    // SetLimit sees only text and could not tell "500" in quotes from a number, so strings are
    // stopped before it.
    if (value.quoted) return Fail(error, key, "unknown key, or a string where a number belongs");
    return SetLimit(key, value.text, &procedure->limits, error);
}

// Runs once the whole file has been read, because the keys of a reference may come in any order.
// An empty list passes.
bool CheckReferences(const Procedure& procedure, std::string* error) {
    std::set<std::string> ids;
    for (const calibration::Reference& reference : procedure.references) {
        if (reference.id.empty()) return Fail(error, "reference", "without an id");
        if (reference.dueDate.empty()) return Fail(error, "reference " + reference.id, "without a due date");
        // Ids must be unique because ReferenceAllowsStore picks a reference by its id alone.
        if (!ids.insert(reference.id).second) return Fail(error, "reference " + reference.id, "listed twice");
    }
    return true;
}

// TOML's value forms this file takes: a "basic string" (\" and \\ escapes), a number, a date.
bool TomlValue(const std::string& text, Value* value, std::string* error) {
    // Anything not starting with a quote is passed on as it stands, even empty; the setter for the
    // key decides whether it is acceptable.
    if (text.empty() || text[0] != '"') {
        value->text = text;
        return true;
    }
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // The closing quote must be the last character, so "a" b is refused. Leaving the loop
            // by a break or without a closing quote leads to the error below.
            if (i + 1 != text.size()) break;
            value->text = out;
            value->quoted = true;
            return true;
        }
        if (c == '\\') {
            // Other escapes, and a backslash at the very end, are refused rather than copied
            // through.
            if (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\\')) break;
            // Steps over the escaped character, so that an escaped quote is not taken for the end
            // of the string.
            out += text[++i];
            continue;
        }
        out += c;
    }
    *error = "not a string: " + text;
    return false;
}

// The comment of a line starts at a # outside a string.
std::string WithoutComment(const std::string& line) {
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Skipping the character after a backslash keeps \" from ending the string. In "lot #4" #
        // note, the first # stays and the second starts the comment.
        if (line[i] == '\\' && inString) ++i;
        else if (line[i] == '"') inString = !inString;
        else if (line[i] == '#' && !inString) return line.substr(0, i);
    }
    return line;
}

// Reads line by line and stops at the first refusal. Keys before any [[reference]] line belong to
// the procedure, and keys after one belong to the latest reference, so the procedure's own keys
// have to come first.
bool ReadToml(const std::string& text, Procedure* procedure, std::string* error, std::size_t* keys) {
    std::istringstream lines(text);
    std::string line;
    std::set<std::string> seen;  // "key" at the top, "N.key" in the N-th reference
    calibration::Reference* reference = nullptr;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = Trimmed(WithoutComment(line));
        if (content.empty()) continue;
        std::string reason;
        if (content == "[[reference]]") {
            procedure->references.emplace_back();
            // Taken anew after each emplace_back, which may move the vector's elements and leave
            // the earlier pointer dangling.
            reference = &procedure->references.back();
            // The heading itself is not counted as a key, so a file of bare headings still holds
            // no keys.
            continue;
        }
        // Splits at the first equals sign, so a quoted value may contain others.
        const std::size_t equals = content.find('=');
        Value value;
        const std::string key = equals == std::string::npos ? "" : Trimmed(content.substr(0, equals));
        // The prefix lets each reference have its own id and due: the due of the second is
        // remembered as "2.due", while a second due in the same reference is refused.
        const std::string scoped = (reference ? std::to_string(procedure->references.size()) + "." : "") + key;
        if (equals == std::string::npos) reason = "not key = value";
        else if (!seen.insert(scoped).second) reason = key + ": given twice";
        else if (TomlValue(Trimmed(content.substr(equals + 1)), &value, &reason) &&
                 (reference ? SetReferenceKey(key, value, reference, &reason)
                            : SetProcedureKey(key, value, procedure, &reason))) {
            ++*keys;
            continue;
        }
        *error = "line " + std::to_string(number) + ": " + reason;
        return false;
    }
    return true;
}

Value JsonValue(const nlohmann::json& json) {
    if (json.is_string()) return {json.get<std::string>(), true};
    // Numbers, and in a reference also true, null or nested values, become bare text, left to the
    // key's own check.
    return {json.dump(), false};
}

// A key given twice in one object: the parser keeps the last, so the keys are watched as read.
bool JsonHasDuplicateKey(const std::string& text, std::string* duplicate) {
    // One set of keys for each object now open, innermost last. Two references may both have an
    // id, since each object's set is dropped when it closes.
    std::vector<std::set<std::string>> objects;
    bool found = false;
    nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::object_start) objects.emplace_back();
        else if (event == nlohmann::json::parse_event_t::object_end && !objects.empty()) objects.pop_back();
        else if (event == nlohmann::json::parse_event_t::key && !objects.empty() &&
                 !objects.back().insert(parsed.get<std::string>()).second && !found) {
            // Only the first repeated key is reported, whatever follows.
            found = true;
            *duplicate = parsed.get<std::string>();
        }
        return true;
    };
    // Parsed only for its events; the resulting value is not used. ReadJson has already refused
    // malformed text by this point.
    const nlohmann::json watched = nlohmann::json::parse(text, watch, false);
    (void)watched;
    return found;
}

bool ReadJson(const std::string& text, Procedure* procedure, std::string* error, std::size_t* keys) {
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    std::string duplicate;
    // Has to work from the text, since the parsed object no longer shows that a key came twice.
    if (JsonHasDuplicateKey(text, &duplicate)) return Fail(error, duplicate, "given twice");
    for (const auto& [key, value] : object.items()) {
        if (key == "references") {
            if (!value.is_array()) return Fail(error, key, "must be a list of references");
            for (const nlohmann::json& entry : value) {
                if (!entry.is_object()) return Fail(error, key, "each reference must be an object");
                // A fresh reference for each entry, added to the list only after all of its fields
                // were accepted.
                calibration::Reference reference;
                for (const auto& [field, fieldValue] : entry.items())
                    if (!SetReferenceKey(field, JsonValue(fieldValue), &reference, error)) return false;
                procedure->references.push_back(reference);
            }
        } else if (value.is_object() || value.is_array() || value.is_boolean() || value.is_null()) {
            // Names the wrong type directly, instead of passing the dumped text on to a setter.
            return Fail(error, key, "must be a number or a string");
        } else if (!SetProcedureKey(key, JsonValue(value), procedure, error)) {
            return false;
        }
        // The references list counts as one key however many entries it has, even none.
        ++*keys;
    }
    return true;
}

}  // namespace

calibration::UncertaintyParameters Procedure::Uncertainty(const calibration::Reference* reference) const {
    calibration::UncertaintyParameters parameters;
    parameters.coverageFactor = coverageFactor;
    // The reference's own termination value comes first, then the procedure's. A null reference is
    // allowed and gives the procedure's.
    parameters.termination = reference && reference->termination ? reference->termination : termination;
    return parameters;
}

bool ParseProcedure(const std::string& text, Procedure* procedure, std::string* error) {
    // Starts from the caller's values, so a key the file leaves out keeps what was there before.
    Procedure read = *procedure;
    read.references.clear();  // a file's list replaces the one before, never adds to it
    std::size_t keys = 0;
    // Newlines are skipped as well, so a JSON object after blank lines is still recognised by its
    // brace.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const bool json = first != std::string::npos && text[first] == '{';
    const bool ok = json ? ReadJson(text, &read, error, &keys) : ReadToml(text, &read, error, &keys);
    if (!ok) return false;
    // Also catches a file of nothing but comments, and an empty JSON object.
    if (keys == 0) {
        *error = "holds no keys (an empty or truncated file)";
        return false;
    }
    if (!CheckReferences(read, error)) return false;
    *procedure = read;
    return true;
}

bool ReadProcedureFile(const std::string& path, Procedure* procedure, std::string* error) {
    std::vector<std::uint8_t> bytes;
    const platform::FileResult read = platform::ReadRegularFile(path, kProcedureFileMaxBytes, &bytes);
    std::string reason;
    if (!read.ok()) reason = read.detail.empty() ? "cannot be read" : read.detail;
    else if (ParseProcedure(std::string(bytes.begin(), bytes.end()), procedure, &reason)) return true;
    *error = "procedure file " + path + ": " + reason;
    return false;
}

// Tells whether a store may go ahead with the named reference on the given day. The refusal text
// is written only when the answer is false.
bool ReferenceAllowsStore(const Procedure& procedure, const std::string& id, const std::string& today,
                          std::string* refusal) {
    const calibration::ReferenceCheck check = calibration::CheckReference(procedure.references, id, today);
    if (check.state == calibration::ReferenceState::kUsable) return true;
    // An unknown id is handled first, as there is no list entry to take a due date from. The other
    // branch reads check.reference and so relies on it being set for the remaining states.
    if (check.state == calibration::ReferenceState::kUnknown) *refusal = "reference " + id + " is not in the procedure's list";
    else *refusal = "reference " + id + " is overdue since its due date " + check.reference->dueDate;
    return false;
}

}  // namespace cal
