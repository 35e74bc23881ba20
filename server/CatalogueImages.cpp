#include "CatalogueImages.h"
