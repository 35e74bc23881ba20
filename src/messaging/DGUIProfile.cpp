#include "messaging/DGUIProfile.h"
