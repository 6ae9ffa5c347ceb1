// The DLL entry point: records the module handle for the dialogs' resources.
#include <windows.h>

#include "driver/driver.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD, LPVOID) {
  SetModuleHandle(module);
  return TRUE;
}
