#include "vcl/Forms.h"
