#include "ui/appbar/AppBarGeometry.h"
