/*
 * Describes the main dialog as data: its controls, the names assistive tools read for them, and
 * which label belongs to which box. The controls come from an include file of macro calls, which
 * MainDialog expands into code that fills one template. The two tables further down refer to the
 * same controls by id, so a control that is added, removed or renumbered there has to be followed
 * up in them.
 */
#include "resources/dialog_templates.h"

#include "resources/resource_ids.h"

namespace brindle {
namespace {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

ControlTemplate Control(ControlKind kind, int id, const char* text, int resource, int x, int y,
                        int width, int height) {
    // Only edit boxes and buttons take part in Tab order; texts, groups, pictures and the progress
    // bar are passed over.
    const bool tabStop = kind == ControlKind::kEdit || kind == ControlKind::kButton;
    return ControlTemplate{kind, id, text, resource, x, y, width, height, tabStop};
}

DialogTemplate MainDialog() {
    DialogTemplate dialog;
// Assigns the whole template with an empty control list, so this entry has to come before the
// controls in the include file: those added earlier would be lost.
#define BRINDLE_DIALOG(id, x, y, width, height, caption, points, face) \
    dialog = DialogTemplate{id, x, y, width, height, caption, points, face, {}};
// An edit box gets no text of its own here, which is why MainDialogAccessibleNames has to supply
// one.
#define BRINDLE_EDIT(id, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kEdit, id, "", 0, x, y, width, height));
#define BRINDLE_BUTTON(id, text, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kButton, id, text, 0, x, y, width, height));
#define BRINDLE_TEXT(id, text, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kText, id, text, 0, x, y, width, height));
#define BRINDLE_CENTRED_TEXT(id, text, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kCentredText, id, text, 0, x, y, width, height));
#define BRINDLE_GROUP(id, text, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kGroup, id, text, 0, x, y, width, height));
#define BRINDLE_PICTURE(id, bitmap, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kPicture, id, "", bitmap, x, y, width, height));
#define BRINDLE_PROGRESS(id, x, y, width, height) \
    dialog.controls.push_back(Control(ControlKind::kProgress, id, "", 0, x, y, width, height));
#include "resources/brindle_dialog.inc"
#undef BRINDLE_DIALOG
#undef BRINDLE_EDIT
#undef BRINDLE_BUTTON
#undef BRINDLE_TEXT
#undef BRINDLE_CENTRED_TEXT
#undef BRINDLE_GROUP
#undef BRINDLE_PICTURE
#undef BRINDLE_PROGRESS
    return dialog;
}

}  // namespace

std::vector<DialogTemplate> DialogTemplates() { return {MainDialog()}; }

// An edit box is known by its label: the group it sits in, and its row and column.
std::map<int, std::string> MainDialogAccessibleNames() {
    // The input boxes run through the four ranges for the left channel and then again for the
    // right, so a right box has its left partner's id plus 4: 2.5 V is 1026 and 1030.
    return {
        {IDC_OFFSET_LEFT, "DC Offset Left"},
        {IDC_OFFSET_RIGHT, "DC Offset Right"},
        {IDC_OUTPUT_LEFT, "Generator Output Level Left"},
        {IDC_OUTPUT_RIGHT, "Generator Output Level Right"},
        {1025, "Input Level 10 V Left"},
        {1026, "Input Level 2.5 V Left"},
        {1027, "Input Level 625 mV Left"},
        {1028, "Input Level 156 mV Left"},
        {1029, "Input Level 10 V Right"},
        {1030, "Input Level 2.5 V Right"},
        {1031, "Input Level 625 mV Right"},
        {1032, "Input Level 156 mV Right"},
        {IDC_PROGRESS, "Progress"},
    };
}

// Each edit box is labelled by its column's heading, its row's text (the input ranges) and its
// group; the buttons carry their own texts. The headings above the buttons' row label nothing
// below them.
std::vector<ui::LabelRelation> MainDialogLabelRelations() {
    // A box collects every entry that lists its id: 1030 gets "Input Calibration", "Right Channel"
    // and "2.5 V". The text alone doesn't identify a label, as "Left Channel" occurs three times;
    // the two numbers after it tell these apart.
    return {
        {"DC Offset", 6, 3, {IDC_OFFSET_LEFT, IDC_OFFSET_RIGHT}},
        {"Left Channel", 109, 13, {IDC_OFFSET_LEFT}},
        {"Right Channel", 185, 13, {IDC_OFFSET_RIGHT}},
        {"Output Calibration (spec limit: 0.05%)", 6, 72, {IDC_OUTPUT_LEFT, IDC_OUTPUT_RIGHT}},
        {"Generator Output Level", 19, 89, {IDC_OUTPUT_LEFT, IDC_OUTPUT_RIGHT}},
        {"Left Channel", 109, 89, {IDC_OUTPUT_LEFT}},
        {"Right Channel", 186, 89, {IDC_OUTPUT_RIGHT}},
        {"Input Calibration (spec limit: 0.05%)", 6, 153,
         {1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032}},
        {"Left Channel", 114, 168, {1025, 1026, 1027, 1028}},
        {"Right Channel", 191, 168, {1029, 1030, 1031, 1032}},
        {"10 V", 21, 185, {1025, 1029}},
        {"2.5 V", 21, 201, {1026, 1030}},
        {"625 mV", 21, 217, {1027, 1031}},
        {"156 mV", 21, 233, {1028, 1032}},
    };
}

}  // namespace brindle
