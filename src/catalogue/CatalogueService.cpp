#include "catalogue/CatalogueService.h"
