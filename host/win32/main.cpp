// tovrin_pdf.exe: the Windows host program.
#include <windows.h>

#include "host/win32/host_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return quorvel::host::win32::RunHost(); }
