#include "os/RegistryStore.h"
