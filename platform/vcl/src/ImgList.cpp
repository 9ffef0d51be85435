#include "vcl/ImgList.h"
