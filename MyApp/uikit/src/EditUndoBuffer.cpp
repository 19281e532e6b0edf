#include "uikit/EditUndoBuffer.h"

#include <utility>

void CEditUndoBuffer::AddPending()
{
    m_count = m_applied;   // nothing to redo after a new edit
    if (m_count == kMaxRecords) {
        m_slots[m_oldest] = {};
        m_oldest = (m_oldest + 1) % kSlots;
        --m_count;
    }
    m_slots[(m_oldest + m_count) % kSlots] = std::exchange(m_pending, {});
    m_applied = ++m_count;
}

const tagEDIT_UNDO* CEditUndoBuffer::StepBack()
{
    if (!CanUndo()) return nullptr;
    --m_applied;
    return &m_slots[(m_oldest + m_applied) % kSlots];
}

const tagEDIT_UNDO* CEditUndoBuffer::StepForward()
{
    if (!CanRedo()) return nullptr;
    return &m_slots[(m_oldest + m_applied++) % kSlots];
}

void CEditUndoBuffer::Clear()
{
    for (tagEDIT_UNDO& r : m_slots) r = {};
    m_pending = {};
    m_oldest = m_count = m_applied = 0;
}
