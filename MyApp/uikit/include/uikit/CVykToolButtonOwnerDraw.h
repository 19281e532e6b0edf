// Tool buttons that paint themselves instead of through the standard
// painter. The bar paints every visible button that has such an object
// after its background; a single repaint calls DrawButton directly only
// when the object does not want the background under it first.
#pragma once

#include "platform/wingdi.h"

class CVykToolButtonData;

class CVykToolButtonOwnerDraw {
public:
    virtual ~CVykToolButtonOwnerDraw() = default;
    virtual int WantsDefaultBackground(CVykToolButtonData* /*button*/) { return 1; }
    virtual int DrawButton(HDC /*hdc*/, CVykToolButtonData* /*button*/) { return 0; }
};
