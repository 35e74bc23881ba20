#include "ui/tools/FProfileMgr.h"
