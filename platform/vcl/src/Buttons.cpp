#include "vcl/Buttons.h"
