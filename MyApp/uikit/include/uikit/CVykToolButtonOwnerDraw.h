// Tool buttons that paint themselves instead of through the standard
// painter. The bar paints every visible button that has such an object
// after its background; a single repaint calls DrawButton directly only
// when the object does not want the background under it first.
#pragma once

#include "platform/wingdi.h"
#include "uikit/CVykAnimation.h"
#include "uikit/CVykToolBarButton.h"

class CVykToolBarBaseData;
class CVykToolButtonData;

class CVykToolButtonOwnerDraw {
public:
    virtual ~CVykToolButtonOwnerDraw() = default;
    virtual int WantsDefaultBackground(CVykToolButtonData* /*button*/) { return 1; }
    virtual int DrawButton(HDC /*hdc*/, CVykToolButtonData* /*button*/) { return 0; }
};

// The page corner at the far end of the main menu bar (button 0xFFF9, 31
// x 31): it curls forwards once when the button turns hot and back when
// it stops being hot, over a snapshot of the bar's background; plain
// repaints show the last or the first frame.
class CVykToolButtonDrawTurningPage : public CVykToolButtonOwnerDraw {
public:
    static constexpr int kFrameSize = 31;

    // look: the bar's (its window is where the page plays); background:
    // the bar's own background painting.
    CVykToolButtonDrawTurningPage(const CVykToolBarBaseData* look, VykDrawBackground background);
    int DrawButton(HDC hdc, CVykToolButtonData* button) override;

    CVykAnimation m_animation;
    int m_lastHot = 0;
    const CVykToolBarBaseData* m_bar;
    CVykToolButtonData* m_lastButton = nullptr;

private:
    VykDrawBackground m_background;
};
