#include "vcl/Graphics.h"
