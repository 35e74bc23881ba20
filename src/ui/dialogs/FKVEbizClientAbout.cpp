#include "ui/dialogs/FKVEbizClientAbout.h"
