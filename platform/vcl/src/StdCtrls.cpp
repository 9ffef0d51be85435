#include "vcl/StdCtrls.h"
