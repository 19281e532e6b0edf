// The bandwidth schedule control of a task's bandwidth page: the Upload
// and Download curves of 48 half hours over a percentage scale, the rate
// of the selected half hour, the weekdays without limit, "Move one point"
// and "Reset Data", all drawn by the control itself. The top band of the
// graph is "No limit" (65535); every other value it stores lies in
// 0..10000, the only values the rate limiter reads as a percentage.
#pragma once

#include <string>

#include "foundation/BandwidthLimit.h"
#include "platform/afxwin.h"

inline constexpr const char16_t* kBandCtrlClass = u"__VYK_WND_BAND_CTRL_CLASS_";

// One drawn item: the group header, the weekday boxes, "Move one point"
// and "Reset Data".
struct tagBAND_CTRL_ITEM {
    std::u16string text;
    RECT rect{0, 0, 0, 0};
    UINT type = 0;    // DFC_BUTTON, or kBandItemGroup for the header
    UINT state = 0;   // DFCS_ style bits, DFCS_CHECKED
};
inline constexpr UINT kBandItemGroup = 0xF000;

class CCtrlBandWidthSetting : public CWnd {
public:
    static constexpr int kItems = 10;
    static constexpr int kItemMoveOne = 8;
    static constexpr int kItemReset = 9;

    CCtrlBandWidthSetting();
    ~CCtrlBandWidthSetting() override;

    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    BOOL Create(DWORD style, const RECT& rect, HWND parent, UINT id);
    // A placeholder of a dialog template becomes the control.
    BOOL AttachDlgItem(UINT id, CWnd* parent);
    BOOL AttachWindow(HWND hwnd);
    void DetachWindow();

    void SetData(const tagSYNC_BANDWIDTHLIMIT& data);
    // Bits 0-6 of dwNoLimitDays and both curves; nothing else of out.
    void GetData(tagSYNC_BANDWIDTHLIMIT* out);
    BOOL EnableControl(BOOL enable);
    // The record shown; the page writes the maxima straight into it.
    tagSYNC_BANDWIDTHLIMIT& Current() { return m_data; }

    // Sets a slot of a channel as a drag or a key does (65535: no limit),
    // moving the neighbours when that is on, and repaints what changed.
    void SetPointValue(bool snapshot, int channel, int slot, int value);
    // The value a pointer at client y stands for: 65535 in the top band
    // and above it, else 0..10000.
    int ValueFromY(int y) const;
    // The curve's y of a value (pen: the curve pen's width).
    int YFromValue(int value, int pen = 1) const;
    int SlotX(int slot) const { return m_graph.left + 3 + slot * m_step; }

    int EditedChannel() const { return m_channel; }
    int SelectedSlot() const { return m_slot; }
    int FocusIndex() const { return m_focus; }
    bool MoveNeighbours() const { return m_moveNeighbours; }
    const tagBAND_CTRL_ITEM& Item(int i) const { return m_items[i]; }
    const RECT& GraphRect() const { return m_graph; }
    const RECT& ValuesRect() const { return m_values; }
    int Step() const { return m_step; }
    int LineHeight() const { return m_lineHeight; }
    // The text of a channel's value row for the selected slot.
    std::u16string ValueText(int channel) const;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void InitControl();
    void RecalcLayout(int width, int height);
    void ItemsFromDays();
    void DaysFromItems(tagSYNC_BANDWIDTHLIMIT* record);
    void SnapshotCurve();
    bool HitTestPoint(POINT pt, int* channel, int* slot) const;
    int ItemAt(POINT pt) const;
    void ToggleResetView(bool on);
    void SetFocusIndex(int index);
    void InvalidateItem(int index);
    void SelectSlot(int slot);

    void OnPaint();
    void OnLButtonDown(POINT pt);
    void OnMouseMove(POINT pt);
    void OnLButtonUp(POINT pt);
    bool OnKeyDown(UINT key);
    void SetCrossCursor(bool cross);

    void DrawBackground(HDC dc);
    void DrawScale(HDC dc);
    void DrawTimeAxis(HDC dc);
    void DrawLegend(HDC dc);
    void DrawValues(HDC dc, bool all);
    void DrawItems(HDC dc, int first, int last);
    void DrawItem(HDC dc, int index, bool focused);
    void DrawGraph(HDC dc, int first, int last, bool buffered);
    COLORREF TextColor() const;

    tagSYNC_BANDWIDTHLIMIT m_data{};
    tagSYNC_BANDWIDTHLIMIT m_loaded{};
    tagSYNC_BANDWIDTHLIMIT m_saved{};
    WORD* m_curves[2];
    WORD m_baseline[kBandwidthSlots]{};
    int m_channel = 0;
    int m_slot = 0;
    int m_mode = -1;   // -1 idle, 0 an item pressed, 1 a point dragged
    int m_pressed = -1;
    int m_focus = -1;  // -1 the graph, 1-9 an item
    bool m_hasFocus = false;
    bool m_cross = false;
    bool m_moveNeighbours = true;
    bool m_resetView = false;
    bool m_enabled = true;
    bool m_subclassed = false;
    HFONT m_font;
    int m_charWidth = 6;
    int m_lineHeight = 13;
    RECT m_client{0, 0, 0, 0};
    RECT m_scale{0, 0, 0, 0};
    RECT m_graph{0, 0, 0, 0};
    RECT m_legend{0, 0, 0, 0};
    RECT m_values{0, 0, 0, 0};
    RECT m_axis{0, 0, 0, 0};
    int m_step = 1;
    tagBAND_CTRL_ITEM m_items[kItems];
    std::u16string m_noLimit;
    std::u16string m_channelNames[2];
};
