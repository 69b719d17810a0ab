/*
 * Tells whether a row filter sets no condition at all, and spells the set ones as option text in a
 * fixed order.
 */
#include "record/calibration_record.h"

namespace record {

bool RowFilter::Empty() const {
    return since.empty() && until.empty() && unit.empty() && station.empty() && operatorName.empty() && !outcome &&
           !limit;
}

std::string RowFilter::Describe() const {
    std::string text;
    auto add = [&](const char* option, const std::string& value) {
        // Each option brings its own leading space, so a limit of 5 alone gives " --limit 5".
        if (!value.empty()) text += std::string(" ") + option + " " + value;
    };
    add("--since", since);
    add("--until", until);
    add("--serial", unit);
    add("--station", station);
    add("--operator", operatorName);
    if (outcome) add("--outcome", calibration::OutcomeName(*outcome));
    if (limit) add("--limit", std::to_string(*limit));
    return text;
}

}  // namespace record
