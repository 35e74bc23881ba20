#include "ui/dialogs/FLogin.h"
