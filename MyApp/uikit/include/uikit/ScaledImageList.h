// An image list from a strip of 16-pixel images on magenta (the
// transparent colour), each image stretched to the size a DPI gives it.
#pragma once

#include "platform/commctrl.h"

HIMAGELIST LoadScaledImageList(UINT bitmapId, int count, int dpi);
