#include "os/BrowserFavorites.h"
