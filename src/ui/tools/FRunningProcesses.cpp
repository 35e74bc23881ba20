#include "ui/tools/FRunningProcesses.h"
