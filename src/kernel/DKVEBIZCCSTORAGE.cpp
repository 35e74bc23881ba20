#include "kernel/DKVEBIZCCSTORAGE.h"
