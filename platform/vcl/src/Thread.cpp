#include "vcl/Thread.h"
