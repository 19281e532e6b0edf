// One message of the current store, and its exchange with ".msg" files:
// a message on a compound file is opened through the provider's
// message-on-storage functions and every property, recipient and attachment
// is copied between it and the store's message.
#pragma once

#include <string>

#include "mailstore/MapiEx.h"

class CMapiMessage {
public:
    CMapiMessage() = default;
    virtual ~CMapiMessage() { Close(); }
    CMapiMessage(const CMapiMessage&) = delete;
    CMapiMessage& operator=(const CMapiMessage&) = delete;

    int Open(CMapiEx* owner, IMAPIFolder* parent, const CMapiBinary& id);
    // Without a folder the owner's outbox. The message exists in the store
    // after SaveChanges (LoadFromMsgFile saves).
    int Create(CMapiEx* owner, IMAPIFolder* folder, int importance);
    void Close();
    void SetEntryID(const CMapiBinary* id);
    int ReadSubject();
    // Writes the subject and saves it (a rename must persist).
    int SetSubject(const WCHAR* subject);
    HRESULT GetOneProp(ULONG tag, SPropValue** out);
    ULONG GetMessageFlags();
    int IsRead() { return GetMessageFlags() & MSGFLAG_READ ? 1 : 0; }
    int SetMessageFlags(ULONG flags);
    ULONG GetMessageSize();
    int GetLastModificationTime(FILETIME* out);
    int SetFileTimeProp(const FILETIME& time);
    int GetBody(std::u16string& out);
    HRESULT SaveToMsgFile(const WCHAR* path, IMAPIProgress* progress);
    HRESULT LoadFromMsgFile(const WCHAR* path, const FILETIME* fileTime, IMAPIProgress* progress);

    const std::u16string& Subject() const { return m_subject; }
    const CMapiBinary& EntryId() const { return m_entryId; }
    IMessage* Message() const { return m_message; }
    IMAPIFolder* Parent() const { return m_parent; }

private:
    HRESULT OpenFileMessage(IStorage* storage, LPMSGSESS* session, IMessage** out);

    CMapiEx* m_owner = nullptr;
    IMAPIFolder* m_parent = nullptr;
    std::u16string m_subject;
    IMessage* m_message = nullptr;
    CMapiBinary m_entryId;
};
