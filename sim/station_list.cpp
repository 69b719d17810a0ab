/*
 * Turns text into a list of serial numbers: digits alone are a count and get generated serials,
 * anything else is split at commas and checked piece by piece. Both ways fill the caller's vector
 * as they go, and each refusal empties it again through one helper, so the caller gets the
 * complete list or none, with the reason in *problem.
 */
#include "sim/station_list.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim {
namespace {

constexpr char kListSeparator = ',';

std::string CountedSerial(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "SIM%07u", number);
    return text;
}

bool SerialCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool UsableSerial(const std::string& serial) {
    return !serial.empty() && serial.size() <= kMaxListedSerial && serial[0] != '.' &&
           std::all_of(serial.begin(), serial.end(), SerialCharacter);
}

bool Refused(std::vector<std::string>* serials, std::string* problem, std::string why) {
    serials->clear();
    *problem = std::move(why);
    return false;
}

}  // namespace

bool ReadStationSerials(const std::string& text, std::vector<std::string>* serials, std::string* problem) {
    serials->clear();
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More than two digits are refused by length alone, so std::stoul never meets a number too
        // large for it: "100" becomes 9 here and fails the range check.
        const unsigned long count = text.size() > 2 ? kMaxStationUnits + 1 : std::stoul(text);
        if (count < 1 || count > kMaxStationUnits)
            return Refused(serials, problem, "a station holds 1 to " + std::to_string(kMaxStationUnits) + " units");
        for (unsigned n = 1; n <= count; ++n) serials->push_back(CountedSerial(n));
        return true;
    }
    std::size_t at = 0;
    // The <= lets an empty last piece be seen: for "A," at becomes 2, the size of the text, and
    // the empty piece there is refused. Empty text is refused the same way.
    while (at <= text.size()) {
        std::size_t end = text.find(kListSeparator, at);
        if (end == std::string::npos) end = text.size();
        const std::string serial = text.substr(at, end - at);
        if (!UsableSerial(serial))
            return Refused(serials, problem,
                           "\"" + serial + "\" is no serial number of the list (1 to " +
                               std::to_string(kMaxListedSerial) + " of A-Z a-z 0-9 - _ .)");
        if (std::find(serials->begin(), serials->end(), serial) != serials->end())
            return Refused(serials, problem, "\"" + serial + "\" is listed twice");
        serials->push_back(serial);
        at = end + 1;
    }
    if (serials->size() > kMaxStationUnits)
        return Refused(serials, problem, "a station holds at most " + std::to_string(kMaxStationUnits) + " units");
    return true;
}

}  // namespace sim
