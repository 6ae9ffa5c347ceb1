// Linux has no window system service in the driver's reach: the settings are
// edited in the settings file (or with the orvx tool), and the dialogs return
// at once, as a dialog that the user closed would.
#include "ui/dialogs.h"

namespace ui {

void ShowConfigureDialog(HWND) {}
void ShowAboutDialog(HWND) {}

}  // namespace ui
