#include "vcl/ComCtrls.h"
