#include "resources/dialog_templates.h"

#include "resources/resource_ids.h"

namespace brindle {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;

ControlTemplate Control(ControlKind kind, int id, const char* text, int resource, int x, int y,
                        int width, int height) {
    const bool tabStop = kind == ControlKind::kEdit || kind == ControlKind::kButton;
    return ControlTemplate{kind, id, text, resource, x, y, width, height, tabStop};
}

DialogTemplate MainDialog() {
    DialogTemplate dialog;
#define BRINDLE_DIALOG(id, x, y, width, height, caption, points, face) \
    dialog = DialogTemplate{id, x, y, width, height, caption, points, face, {}};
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

}  // namespace brindle
