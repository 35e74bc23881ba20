#include "ui/dialogs/FKVEBizClientOptions.h"
