// The program's dialog templates as data, for window systems that do not read compiled resources
// (the headless one). Built from the same source as the resource script.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace brindle {

std::vector<ui::DialogTemplate> DialogTemplates();

// What the accessibility bus calls the main dialog's controls that have no text of their own (the
// edit boxes: the names of their labels, "DC Offset Left"...), by control id.
std::map<int, std::string> MainDialogAccessibleNames();

// Which edit boxes of the main dialog each heading, row text and group labels.
std::vector<ui::LabelRelation> MainDialogLabelRelations();

}  // namespace brindle
