#include "vcl/ExtCtrls.h"
