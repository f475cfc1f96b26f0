#include "kit.h"

const char* const KitName = "Trevik15.1";
const char* const KitLevel = "1";

int Unattended = 0;
HMODULE KitModule = 0;
