#include "vcl/Controls.h"
