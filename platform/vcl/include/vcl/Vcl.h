// The whole component layer.
#ifndef VCL_VCL_H
#define VCL_VCL_H

#include "vcl/Buttons.h"
#include "vcl/Classes.h"
#include "vcl/ComCtrls.h"
#include "vcl/Controls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/ImgList.h"
#include "vcl/StdCtrls.h"
#include "vcl/Thread.h"

#endif
