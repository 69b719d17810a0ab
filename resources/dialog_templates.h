// The program's dialog templates as data, for window systems that do not read compiled resources
// (the headless one). Built from the same source as the resource script.
#pragma once

#include <vector>

#include "platform/ui.h"

namespace brindle {

std::vector<platform::ui::DialogTemplate> DialogTemplates();

}  // namespace brindle
