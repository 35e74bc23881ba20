#include "catalogue/KVPriCatRecords.h"
