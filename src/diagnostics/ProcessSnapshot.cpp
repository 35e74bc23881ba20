#include "diagnostics/ProcessSnapshot.h"
