// The field editor's undo history: a ring of 256 records of which at most
// 255 stay; a new record drops those that could be redone.
#pragma once

#include <array>
#include <cstdint>

#include "uikit/EditField.h"

struct tagEDIT_SELECTION {
    int field = -1;
    int start = 0;
    int end = 0;
};

struct tagEDIT_UNDO_DATA {
    int kind = 0;   // 0 none, 1 value, 2 text
    uint32_t value = 0;
    CCells text;
};

struct tagEDIT_UNDO {
    uint16_t op = 0;
    tagEDIT_SELECTION before;
    tagEDIT_SELECTION after;
    tagEDIT_UNDO_DATA beforeData;
    tagEDIT_UNDO_DATA afterData;
};

class CEditUndoBuffer {
public:
    static constexpr int kSlots = 256;
    static constexpr int kMaxRecords = kSlots - 1;

    // The pending record becomes the newest one.
    void AddPending();
    bool CanUndo() const { return m_applied > 0; }
    bool CanRedo() const { return m_applied < m_count; }
    // The record to undo, the current index stepping back; null when none.
    const tagEDIT_UNDO* StepBack();
    // The record to redo, which becomes current; null when none.
    const tagEDIT_UNDO* StepForward();
    void Clear();
    int Count() const { return m_count; }

    tagEDIT_UNDO m_pending;

private:
    std::array<tagEDIT_UNDO, kSlots> m_slots;
    int m_oldest = 0;
    int m_count = 0;     // valid records from the oldest
    int m_applied = 0;   // of them, the ones done (the current index is m_oldest + m_applied - 1)
};
