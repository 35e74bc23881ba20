#include "os/brightelAutostart.h"
