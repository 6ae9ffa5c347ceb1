#pragma once
// The configuration and about dialogs, shown modally over `parent`.

#include "platform/vfw.h"

namespace ui {

void ShowConfigureDialog(HWND parent);
void ShowAboutDialog(HWND parent);

}  // namespace ui
