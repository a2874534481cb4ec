// Compiles the ABI checks of the 32-bit DLL (AbiChecks.h); the file has no code of its own.
#include "plugin/AbiChecks.h"
