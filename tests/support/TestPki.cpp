#include "support/TestPki.h"
