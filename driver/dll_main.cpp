// The DLL entry point: records the module handle for the dialogs' resources.
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD, LPVOID) {
  platform::SetModuleHandle(module);
  return TRUE;
}
