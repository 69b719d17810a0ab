/*
 * Checks the form of a date and looks up a reference by id to tell whether it is still usable on a
 * given day.
 */
#include "calibration/traceability.h"

#include <cctype>

namespace calibration {

bool IsIsoDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    // std::stoi cannot throw here, since both characters are known to be digits.
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The first entry with the id decides. The result points into references, so it must not outlive
// that vector or a change to it. Both dates must be YYYY-MM-DD for the comparison to hold.
ReferenceCheck CheckReference(const std::vector<Reference>& references, const std::string& id,
                              const std::string& today) {
    ReferenceCheck check;
    for (const Reference& reference : references) {
        if (reference.id != id) continue;
        check.reference = &reference;
        // ISO dates of one form compare as text in calendar order.
        check.state = today > reference.dueDate ? ReferenceState::kOverdue : ReferenceState::kUsable;
        return check;
    }
    return check;
}

}  // namespace calibration
