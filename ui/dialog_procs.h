#pragma once
// The dialog procedures and the tooltip helpers of the Windows dialogs.

#include <windows.h>

namespace ui {

// The about dialog (resource 101). Acts on WM_INITDIALOG (see
// ShowAddressButtons) and on the commands OK/Cancel (close with result 0),
// home page and mail author (open the address, the dialog stays open); every
// other message is left to the dialog manager. Returns 0 for every message.
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);

// The configuration dialog (resource 102): loads the settings into the
// controls at WM_INITDIALOG, saves them at OK, discards them at Cancel, and
// hands every other command to AboutDialogProc. Returns 0 for every message.
INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);

// Shows the home page and mail buttons of `dialog` exactly when the build
// carries their address (hidden, they take no keyboard focus either).
void ShowAddressButtons(HWND dialog);

// Creates the topmost tooltip window owned by `dialog` (initial delay 10 ms,
// shown for 30 s); it is destroyed with the dialog.
HWND CreateTooltipWindow(HWND dialog);

// Registers `control` with the tooltip window, showing string `string_id` of
// the tooltip window's module over the control's whole client area. Returns
// the tool's ID (from a counter that grows across dialogs), or -1 when the
// string table has no text for `string_id`.
int AddTooltip(HWND tooltip, HWND control, UINT string_id);
// The same for `area` of `window`, in its client coordinates.
int AddTooltip(HWND tooltip, HWND window, UINT string_id, const RECT& area);

}  // namespace ui
