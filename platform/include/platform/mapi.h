// Messaging in the shape of Extended MAPI, over local mail stores. The
// store provider is a shared library of its own (libtvxmapi.so) that
// programs never link: they load it and bind its functions by name (the
// PFN_* types below), as they would bind the system's MAPI library.
//
// A store is a folder tree on disk: mail folders are directories, each
// message is one Outlook message file (".msg", a compound file with the
// message's properties, recipients and attachments), and the index file
// ".tvxstore" at the store's root keeps the entry identifiers and the
// special folders. A profile (platform/mapiprofiles.h) names its stores.
//
// Only the interfaces and calls the system uses are offered; results are
// HRESULTs, memory handed out comes from MAPIAllocateBuffer and is freed
// with MAPIFreeBuffer (row sets with FreeProws).
#pragma once

#include <string>

#include "platform/istream.h"
#include "platform/storage.h"
#include "platform/wintypes.h"

// Result codes (published values).
constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
// Codes from here to MAPI_E_AMBIGUOUS_RECIP have the top bit set, so they are negative as an
// HRESULT and a plain failure test catches them. The cast is needed because the unsigned literal
// lies outside the positive range of a signed 32-bit value.
constexpr HRESULT MAPI_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102u);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = static_cast<HRESULT>(0x80040103u);
constexpr HRESULT MAPI_E_STRING_TOO_LONG = static_cast<HRESULT>(0x80040105u);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = static_cast<HRESULT>(0x80040106u);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = static_cast<HRESULT>(0x80040107u);
constexpr HRESULT MAPI_E_INVALID_OBJECT = static_cast<HRESULT>(0x80040108u);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = static_cast<HRESULT>(0x80040109u);
constexpr HRESULT MAPI_E_OBJECT_DELETED = static_cast<HRESULT>(0x8004010Au);
constexpr HRESULT MAPI_E_BUSY = static_cast<HRESULT>(0x8004010Bu);
constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = static_cast<HRESULT>(0x8004010Du);
constexpr HRESULT MAPI_E_NOT_ENOUGH_RESOURCES = static_cast<HRESULT>(0x8004010Eu);
constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
constexpr HRESULT MAPI_E_VERSION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT MAPI_E_LOGON_FAILED = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT MAPI_E_SESSION_LIMIT = static_cast<HRESULT>(0x80040112u);
constexpr HRESULT MAPI_E_USER_CANCEL = static_cast<HRESULT>(0x80040113u);
constexpr HRESULT MAPI_E_UNABLE_TO_ABORT = static_cast<HRESULT>(0x80040114u);
constexpr HRESULT MAPI_E_NETWORK_ERROR = static_cast<HRESULT>(0x80040115u);
constexpr HRESULT MAPI_E_DISK_ERROR = static_cast<HRESULT>(0x80040116u);
constexpr HRESULT MAPI_E_TOO_COMPLEX = static_cast<HRESULT>(0x80040117u);
constexpr HRESULT MAPI_E_BAD_COLUMN = static_cast<HRESULT>(0x80040118u);
constexpr HRESULT MAPI_E_EXTENDED_ERROR = static_cast<HRESULT>(0x80040119u);
constexpr HRESULT MAPI_E_COMPUTED = static_cast<HRESULT>(0x8004011Au);
constexpr HRESULT MAPI_E_CORRUPT_DATA = static_cast<HRESULT>(0x8004011Bu);
constexpr HRESULT MAPI_E_UNCONFIGURED = static_cast<HRESULT>(0x8004011Cu);
constexpr HRESULT MAPI_E_FAILONEPROVIDER = static_cast<HRESULT>(0x8004011Du);
constexpr HRESULT MAPI_E_UNKNOWN_CPID = static_cast<HRESULT>(0x8004011Eu);
constexpr HRESULT MAPI_E_UNKNOWN_LCID = static_cast<HRESULT>(0x8004011Fu);
constexpr HRESULT MAPI_E_PASSWORD_CHANGE_REQUIRED = static_cast<HRESULT>(0x80040120u);
constexpr HRESULT MAPI_E_PASSWORD_EXPIRED = static_cast<HRESULT>(0x80040121u);
constexpr HRESULT MAPI_E_INVALID_WORKSTATION_ACCOUNT = static_cast<HRESULT>(0x80040122u);
constexpr HRESULT MAPI_E_INVALID_ACCESS_TIME = static_cast<HRESULT>(0x80040123u);
constexpr HRESULT MAPI_E_ACCOUNT_DISABLED = static_cast<HRESULT>(0x80040124u);
constexpr HRESULT MAPI_E_END_OF_SESSION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT MAPI_E_MISSING_REQUIRED_COLUMN = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT MAPI_E_BAD_VALUE = static_cast<HRESULT>(0x80040301u);
constexpr HRESULT MAPI_E_INVALID_TYPE = static_cast<HRESULT>(0x80040302u);
constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = static_cast<HRESULT>(0x80040303u);
constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = static_cast<HRESULT>(0x80040304u);
constexpr HRESULT MAPI_E_TOO_BIG = static_cast<HRESULT>(0x80040305u);
constexpr HRESULT MAPI_E_DECLINE_COPY = static_cast<HRESULT>(0x80040306u);
constexpr HRESULT MAPI_E_UNEXPECTED_ID = static_cast<HRESULT>(0x80040307u);
constexpr HRESULT MAPI_E_UNABLE_TO_COMPLETE = static_cast<HRESULT>(0x80040400u);
constexpr HRESULT MAPI_E_TIMEOUT = static_cast<HRESULT>(0x80040401u);
constexpr HRESULT MAPI_E_TABLE_EMPTY = static_cast<HRESULT>(0x80040402u);
constexpr HRESULT MAPI_E_TABLE_TOO_BIG = static_cast<HRESULT>(0x80040403u);
constexpr HRESULT MAPI_E_INVALID_BOOKMARK = static_cast<HRESULT>(0x80040405u);
constexpr HRESULT MAPI_E_WAIT = static_cast<HRESULT>(0x80040500u);
constexpr HRESULT MAPI_E_CANCEL = static_cast<HRESULT>(0x80040501u);
constexpr HRESULT MAPI_E_NOT_ME = static_cast<HRESULT>(0x80040502u);
constexpr HRESULT MAPI_E_CORRUPT_STORE = static_cast<HRESULT>(0x80040600u);
constexpr HRESULT MAPI_E_NOT_IN_QUEUE = static_cast<HRESULT>(0x80040601u);
constexpr HRESULT MAPI_E_NO_SUPPRESS = static_cast<HRESULT>(0x80040602u);
constexpr HRESULT MAPI_E_COLLISION = static_cast<HRESULT>(0x80040604u);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80040605u);
constexpr HRESULT MAPI_E_NON_STANDARD = static_cast<HRESULT>(0x80040606u);
constexpr HRESULT MAPI_E_NO_RECIPIENTS = static_cast<HRESULT>(0x80040607u);
constexpr HRESULT MAPI_E_SUBMITTED = static_cast<HRESULT>(0x80040608u);
constexpr HRESULT MAPI_E_HAS_FOLDERS = static_cast<HRESULT>(0x80040609u);
constexpr HRESULT MAPI_E_HAS_MESSAGES = static_cast<HRESULT>(0x8004060Au);
constexpr HRESULT MAPI_E_FOLDER_CYCLE = static_cast<HRESULT>(0x8004060Bu);
constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = static_cast<HRESULT>(0x80040700u);
// The MAPI_W_ codes have the top bit clear, so a success test passes them. A caller that must know
// whether something was left out has to compare with the code itself: GetProps answers
// MAPI_W_ERRORS_RETURNED although some of its values are errors.
constexpr HRESULT MAPI_W_NO_SERVICE = static_cast<HRESULT>(0x00040203u);
constexpr HRESULT MAPI_W_ERRORS_RETURNED = static_cast<HRESULT>(0x00040380u);
constexpr HRESULT MAPI_W_POSITION_CHANGED = static_cast<HRESULT>(0x00040481u);
constexpr HRESULT MAPI_W_APPROX_COUNT = static_cast<HRESULT>(0x00040482u);
constexpr HRESULT MAPI_W_CANCEL_MESSAGE = static_cast<HRESULT>(0x00040580u);
constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = static_cast<HRESULT>(0x00040680u);
constexpr HRESULT CO_E_CLASS_CREATE_FAILED = static_cast<HRESULT>(0x80080001u);

// Property types and tags.
constexpr ULONG PT_UNSPECIFIED = 0x0000;
// A type is the low 16 bits of a property tag and decides which member of the value union may be
// read.
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_CLSID = 0x0048;
constexpr ULONG PT_BINARY = 0x0102;
// Combined with a base type it makes the multi-valued type, as in 0x1000 | 0x0102 = 0x1102 for
// PT_MV_BINARY, whose value is a counted array.
constexpr ULONG MV_FLAG = 0x1000;
constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;
// The low half of the tag: PR_SUBJECT_W, 0x0037001F, gives 0x001F, which is PT_UNICODE.
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFF; }
// The high half of the tag: PR_SUBJECT_W gives 0x0037. Comparing ids instead of whole tags still
// matches a property that came back with its type changed to PT_ERROR.
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
// The type comes first, then the id: PROP_TAG(PT_UNICODE, 0x0037) is 0x0037001F. The type is not
// masked, so bits above the low 16 would spill into the id.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
// Keeps the id and swaps the type: PR_SUBJECT_W with PT_ERROR becomes 0x0037000A. The new type
// must fit in 16 bits, as it is not masked either.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

// The tags below are written out as id and type in one number: 0x00170003 is id 0x0017 with
// PT_LONG. The type half must agree with the kind of value stored, since readers choose the union
// member by it. Names ending in _W carry PT_UNICODE.
constexpr ULONG PR_IMPORTANCE = 0x00170003;
constexpr ULONG PR_MESSAGE_CLASS_W = 0x001A001F;
constexpr ULONG PR_SUBJECT_W = 0x0037001F;
constexpr ULONG PR_CLIENT_SUBMIT_TIME = 0x00390040;
constexpr ULONG PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
constexpr ULONG PR_MESSAGE_SIZE = 0x0E080003;
constexpr ULONG PR_ENTRYID = 0x0FFF0102;
constexpr ULONG PR_PARENT_ENTRYID = 0x0E090102;
constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
constexpr ULONG PR_BODY_W = 0x1000001F;
constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;
constexpr ULONG PR_EMAIL_ADDRESS_W = 0x3003001F;
constexpr ULONG PR_CREATION_TIME = 0x30070040;
constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
// A boolean column of the session's stores table, so RestrictBoolean on it can narrow the table to
// the default store.
constexpr ULONG PR_DEFAULT_STORE = 0x3400000B;
constexpr ULONG PR_FILE_TIME = 0x34F10040;   // the time the file system gave a message
// The PR_IPM_ values are entry identifiers of special folders, of type PT_BINARY. They are handed
// to OpenEntry as a length and a pointer.
constexpr ULONG PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
constexpr ULONG PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
constexpr ULONG PR_IPM_APPOINTMENT_ENTRYID = 0x36D00102;
constexpr ULONG PR_IPM_CONTACT_ENTRYID = 0x36D10102;
constexpr ULONG PR_IPM_JOURNAL_ENTRYID = 0x36D20102;
constexpr ULONG PR_IPM_NOTE_ENTRYID = 0x36D30102;
constexpr ULONG PR_IPM_TASK_ENTRYID = 0x36D40102;
constexpr ULONG PR_IPM_DRAFTS_ENTRYID = 0x36D70102;
constexpr ULONG PR_ATTACH_DATA_BIN = 0x37010102;
constexpr ULONG PR_ATTACH_FILENAME_W = 0x3704001F;
constexpr ULONG PR_ATTACH_NUM = 0x0E210003;
constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
constexpr ULONG PR_ROWID = 0x30000003;
// The counterpart of PR_DEFAULT_STORE in the profile table: a boolean that RestrictBoolean can
// filter on.
constexpr ULONG PR_DEFAULT_PROFILE = 0x3D04000B;

// Bits of PR_MESSAGE_FLAGS, to be tested with a mask and not by equality: an unsent message of the
// user's own that has been read holds 0x1 | 0x8 | 0x20 = 0x29.
constexpr ULONG MSGFLAG_READ = 0x1;
constexpr ULONG MSGFLAG_UNSENT = 0x8;
constexpr ULONG MSGFLAG_FROMME = 0x20;

// Flags.
constexpr ULONG MAPI_MODIFY = 0x1;
// Flag values are unique only within the call they belong to. This one equals
// MAPI_EXPLICIT_PROFILE (0x10), and 0x1 stands for MAPI_MODIFY, MAPI_LOGON_UI, MDB_NO_DIALOG,
// MESSAGE_MOVE and others. A flag passed to the wrong call is therefore taken for another one
// without an error from the compiler.
constexpr ULONG MAPI_BEST_ACCESS = 0x10;
constexpr ULONG MAPI_NO_CACHE = 0x200;
constexpr ULONG MAPI_UNICODE = 0x80000000u;
constexpr ULONG MAPI_LOGON_UI = 0x1;
constexpr ULONG MAPI_NEW_SESSION = 0x2;
constexpr ULONG MAPI_EXTENDED = 0x20;
constexpr ULONG MAPI_USE_DEFAULT = 0x40;
constexpr ULONG MAPI_EXPLICIT_PROFILE = 0x10;
constexpr ULONG MAPI_NO_MAIL = 0x8000;
constexpr ULONG MAPI_NT_SERVICE = 0x10000;
// Belongs in the ulFlags of MAPIINIT_0 at initialization, as does MAPI_NO_COINIT; it is not a
// logon flag.
constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x1;
constexpr ULONG MAPI_NO_COINIT = 0x8;
constexpr ULONG MAPI_DIALOG = 0x8;
constexpr ULONG MDB_NO_DIALOG = 0x1;
// The KEEP_OPEN_ flags and FORCE_SAVE are for SaveChanges. In MAPI, saving without a KEEP_OPEN_
// flag leaves the object fit for nothing but its release.
constexpr ULONG KEEP_OPEN_READONLY = 0x1;
constexpr ULONG KEEP_OPEN_READWRITE = 0x2;
constexpr ULONG FORCE_SAVE = 0x4;
// A folder type for the first argument of CreateFolder, not a flag; OPEN_IF_EXISTS goes into its
// flags.
constexpr ULONG FOLDER_GENERIC = 1;
constexpr ULONG OPEN_IF_EXISTS = 0x1;
// Flags of DeleteFolder, which may be combined: 0x1 | 0x4 = 0x5 takes messages and subfolders
// along. By MAPI's rules a folder that still holds either is refused without the matching flag,
// with MAPI_E_HAS_MESSAGES or MAPI_E_HAS_FOLDERS.
constexpr ULONG DEL_MESSAGES = 0x1;
constexpr ULONG DEL_FOLDERS = 0x4;
constexpr ULONG MESSAGE_MOVE = 0x1;
// Object kinds, as OpenEntry reports them through objType and PR_OBJECT_TYPE holds them. They are
// plain numbers and not bits: MAPI_FOLDER (3) contains the bit of MAPI_STORE (1).
constexpr ULONG MAPI_STORE = 1;
constexpr ULONG MAPI_FOLDER = 3;
constexpr ULONG MAPI_MESSAGE = 5;

// An entry identifier of variable length: the last array is declared with one element but runs on
// for as many bytes as the identifier has. The structure does not hold its own length, so the byte
// count travels beside it, and copying by sizeof would cut it off after five bytes.
struct ENTRYID {
    BYTE abFlags[4];
    BYTE ab[1];
};
// A byte count and a pointer. Copying the structure copies the pointer alone, so the copy is valid
// no longer than the memory it came from.
struct SBinary {
    ULONG cb;
    BYTE* lpb;
};
// Serves both as a multi-valued binary property and, under the name ENTRYLIST, as the list of
// messages to copy or delete.
struct SBinaryArray {
    ULONG cValues;
    SBinary* lpbin;
};
using ENTRYLIST = SBinaryArray;

// The members share one storage, and the union does not record which was set: PROP_TYPE of the tag
// beside it tells. PT_UNICODE goes with lpszW, PT_BINARY with bin, PT_MV_BINARY with MVbin and
// PT_ERROR with err. Reading lpszW of a property that came back as PT_ERROR would use an error
// code as a pointer.
union _PV {
    short i;
    LONG l;
    ULONG ul;
    double dbl;
    unsigned short b;
    LONGLONG li;
    FILETIME ft;
    char* lpszA;
    WCHAR* lpszW;
    SBinary bin;
    SBinaryArray MVbin;
    LONG err;
    LONG x;
};
// One property: its tag and its value. Check the type in ulPropTag before touching Value, even
// when the tag was asked for by name, because a missing property comes back as PT_ERROR. The
// padding field keeps the union at offset 8, where its pointers are aligned.
struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    _PV Value;
};
// A counted list of tags whose array runs on past its declared single element; cValues says how
// far. Use SizedSPropTagArray to build one on the stack.
struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
};
// A tag array of a fixed size on the stack.
template <ULONG N>
struct SizedSPropTagArray {
    // Preset to N, so a default-constructed array already claims N tags. The fields must keep the
    // order and types of SPropTagArray, which get relies on.
    ULONG cValues = N;
    // Not initialized by default: fill all N elements before handing the array on, or the callee
    // reads indeterminate tags.
    ULONG aulPropTag[N];
    // The same memory seen as the open-ended form that SetColumns and GetProps take. Nothing is
    // copied, so the pointer is valid only while this object lives.
    SPropTagArray* get() { return reinterpret_cast<SPropTagArray*>(this); }
};
// One table row. The properties lie behind a pointer of their own and not inside the row, which is
// why a row set has its own release function, FreeProws.
struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    SPropValue* lpProps;
};
// A row count followed by that many rows, of which the declaration shows the first. With cRows 0,
// which marks the end of a table, not even aRow[0] may be read.
struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
struct MAPIERROR {
    ULONG ulVersion;
    WCHAR* lpszError;
    WCHAR* lpszComponent;
    ULONG ulLowLevelError;
    ULONG ulContext;
};
// What the untyped argument of PFN_MAPIInitialize points at when start-up flags are to be passed.
struct MAPIINIT_0 {
    ULONG ulVersion;
    ULONG ulFlags;
};
// Declared by name alone because the interfaces below pass these types as pointers. Code that sees
// just this header cannot look inside them.
struct SPropProblemArray;
struct IMalloc;
struct IMAPIProgress;
// An opaque session for messages kept in storages: PFN_OpenIMsgSession hands it out,
// PFN_OpenIMsgOnIStg takes it and PFN_CloseIMsgSession ends it.
struct IMsgSession;
using LPMSGSESS = IMsgSession*;
using ULONG_PTR = uintptr_t;

// Passed by address as the iid argument to name the interface wanted. The message and folder
// identifiers differ in their first field alone, so a comparison has to include it, as IsEqualGUID
// does.
inline constexpr GUID IID_IMessage = {0x00020307, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IMAPIFolder = {0x0002030C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The class of Outlook message files.
inline constexpr GUID CLSID_MailMessage = {0x00020D0B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Property access shared by messages, folders and stores. Programs bind the provider at run time,
// so the order and signatures of the virtual functions here and in the derived interfaces are a
// binary contract: after adding, moving or changing one, provider and programs must be built again
// together, or calls land in the wrong function.
struct IMAPIProp : IUnknown {
    // Explains a result of this object and is separate from the thread's last error; pass the
    // HRESULT that the failed call returned.
    virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** out) = 0;
    // In MAPI, changes to a message become permanent only here; releasing it without this call
    // drops them.
    virtual HRESULT SaveChanges(ULONG flags) = 0;
    // With tags null every property. Missing ones come back as PT_ERROR
    // values (MAPI_E_NOT_FOUND) and the result is MAPI_W_ERRORS_RETURNED.
    virtual HRESULT GetProps(SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** props) = 0;
    // PR_BODY_W and other text or binary properties as an IStream.
    virtual HRESULT OpenProperty(ULONG tag, const GUID* iid, ULONG options, ULONG flags, IUnknown** out) = 0;
    // props points at count values. The result can be a success while single properties were
    // refused; those are what problems is for.
    virtual HRESULT SetProps(ULONG count, SPropValue* props, SPropProblemArray** problems) = 0;
    virtual HRESULT DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) = 0;
    // Every property, recipient and attachment into dest (another message
    // of this provider).
    virtual HRESULT CopyTo(ULONG excludeCount, const GUID* excludeIids, SPropTagArray* exclude, ULONG_PTR uiParam,
                           IMAPIProgress* progress, const GUID* iid, void* dest, ULONG flags,
                           SPropProblemArray** problems) = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile.
    // Objects end through Release.
    ~IMAPIProp() = default;
};

// A cursor over rows. Choose columns and restriction first and then call QueryRows repeatedly,
// since each call goes on from where the last one stopped.
struct IMAPITable : IUnknown {
    // The tags become the columns, in their order, so rows can be read by index: with
    // PR_DISPLAY_NAME_W and PR_ENTRYID set, lpProps[1] is the identifier. Its type still needs
    // checking for PT_ERROR.
    virtual HRESULT SetColumns(SPropTagArray* tags, ULONG flags) = 0;
    // Rows from the cursor on; an empty set at the end.
    virtual HRESULT QueryRows(LONG count, ULONG flags, SRowSet** rows) = 0;
    virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
    // Keeps only the rows whose boolean property equals value.
    virtual HRESULT RestrictBoolean(ULONG tag, BOOL value) = 0;

protected:
    ~IMAPITable() = default;
};

// Contents are the messages of a folder, the hierarchy its subfolders; a walk through a whole tree
// needs both tables.
struct IMAPIContainer : IMAPIProp {
    virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** out) = 0;
    virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable** out) = 0;
    // The result comes as a bare IUnknown. Look at objType before casting it: MAPI_FOLDER means
    // IMAPIFolder, MAPI_MESSAGE means IMessage.
    virtual HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID* iid, ULONG flags, ULONG* objType,
                              IUnknown** out) = 0;

protected:
    ~IMAPIContainer() = default;
};

// Needed ahead of its definition because CreateMessage below hands out a pointer to it.
struct IMessage;

struct IMAPIFolder : IMAPIContainer {
    virtual HRESULT CreateMessage(const GUID* iid, ULONG flags, IMessage** out) = 0;
    // Copies the listed messages, or moves them with MESSAGE_MOVE. dest is untyped, so the
    // compiler cannot check that it is the interface iid names. MAPI_W_PARTIAL_COMPLETION is a
    // success code, so a move should be checked for it before the sources are taken as gone.
    virtual HRESULT CopyMessages(ENTRYLIST* list, const GUID* iid, void* dest, ULONG_PTR uiParam,
                                 IMAPIProgress* progress, ULONG flags) = 0;
    virtual HRESULT DeleteMessages(ENTRYLIST* list, ULONG_PTR uiParam, IMAPIProgress* progress, ULONG flags) = 0;
    // By MAPI's rules a name already in use gives MAPI_E_COLLISION, unless OPEN_IF_EXISTS asks for
    // the existing folder instead.
    virtual HRESULT CreateFolder(ULONG type, const WCHAR* name, const WCHAR* comment, const GUID* iid, ULONG flags,
                                 IMAPIFolder** out) = 0;
    virtual HRESULT DeleteFolder(ULONG cb, ENTRYID* id, ULONG_PTR uiParam, IMAPIProgress* progress, ULONG flags) = 0;

protected:
    ~IMAPIFolder() = default;
};

struct IMessage : IMAPIProp {
    virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable** out) = 0;
    virtual HRESULT GetAttachmentTable(ULONG flags, IMAPITable** out) = 0;
    // Adds one recipient (its properties) or one attachment (ditto).
    virtual HRESULT AddRecipient(ULONG count, SPropValue* props) = 0;
    virtual HRESULT AddAttachment(ULONG count, SPropValue* props) = 0;

protected:
    ~IMessage() = default;
};

// A store has properties but is no container itself: its folders are reached by reading an
// identifier such as PR_IPM_SUBTREE_ENTRYID with GetProps and passing it to OpenEntry.
struct IMsgStore : IMAPIProp {
    virtual HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID* iid, ULONG flags, ULONG* objType,
                              IUnknown** out) = 0;
    // Hands out the folder's identifier with its length in cb, and the class that matched. Both
    // are provider memory for the caller to free with MAPIFreeBuffer.
    virtual HRESULT GetReceiveFolder(const WCHAR* messageClass, ULONG flags, ULONG* cb, ENTRYID** id,
                                     WCHAR** explicitClass) = 0;
    // The answer is in result, non-zero for the same object; the HRESULT says merely whether the
    // comparison could be made. MAPI lets one object have identifiers with different bytes, so
    // comparing memory is no substitute.
    virtual HRESULT CompareEntryIDs(ULONG cb1, ENTRYID* id1, ULONG cb2, ENTRYID* id2, ULONG flags,
                                    ULONG* result) = 0;

protected:
    ~IMsgStore() = default;
};

struct IMAPISession : IUnknown {
    virtual HRESULT GetLastError(HRESULT hr, ULONG flags, MAPIERROR** out) = 0;
    // Columns PR_DISPLAY_NAME_W, PR_ENTRYID, PR_DEFAULT_STORE.
    virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** out) = 0;
    // Takes an identifier from the PR_ENTRYID column of the stores table. It has to come before
    // the session's OpenEntry for anything in that store.
    virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG cb, ENTRYID* id, const GUID* iid, ULONG flags,
                                 IMsgStore** out) = 0;
    // Entries of the stores this session opened.
    virtual HRESULT OpenEntry(ULONG cb, ENTRYID* id, const GUID* iid, ULONG flags, ULONG* objType,
                              IUnknown** out) = 0;
    virtual HRESULT CompareEntryIDs(ULONG cb1, ENTRYID* id1, ULONG cb2, ENTRYID* id2, ULONG flags,
                                    ULONG* result) = 0;
    // Ends the session but, as in MAPI, not the caller's reference, so Release is still due
    // afterwards.
    virtual HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;

protected:
    ~IMAPISession() = default;
};

// Handed out by PFN_MAPIAdminProfiles. The profile table gives the names that PFN_MAPILogonEx
// accepts, and PR_DEFAULT_PROFILE picks out the default one.
struct IProfAdmin : IUnknown {
    // Columns PR_DISPLAY_NAME_W, PR_DEFAULT_PROFILE.
    virtual HRESULT GetProfileTable(ULONG flags, IMAPITable** out) = 0;

protected:
    ~IProfAdmin() = default;
};

using ALLOCATEBUFFER = LONG(ULONG size, void** out);
using ALLOCATEMORE = LONG(ULONG size, void* parent, void** out);
using FREEBUFFER = ULONG(void* buffer);
using MSGCALLRELEASE = void(ULONG data, IMessage* message);

// The provider's exported functions, bound by name.
using PFN_MAPIInitialize = HRESULT (*)(void* init);
using PFN_MAPIUninitialize = void (*)();
using PFN_UlRelease = ULONG (*)(void* object);
using PFN_FreeProws = void (*)(SRowSet* rows);
using PFN_MAPIAdminProfiles = HRESULT (*)(ULONG flags, IProfAdmin** out);
using PFN_MAPILogonEx = HRESULT (*)(ULONG_PTR uiParam, const WCHAR* profile, const WCHAR* password, ULONG flags,
                                    IMAPISession** out);
using PFN_MAPIFreeBuffer = ULONG (*)(void* buffer);
using PFN_MAPIAllocateMore = LONG (*)(ULONG size, void* parent, void** out);
using PFN_MAPIAllocateBuffer = LONG (*)(ULONG size, void** out);
using PFN_MAPIGetDefaultMalloc = IMalloc* (*)();
using PFN_FreePadrlist = void (*)(void* list);
using PFN_PpropFindProp = SPropValue* (*)(SPropValue* props, ULONG count, ULONG tag);
using PFN_WrapCompressedRTFStream = HRESULT (*)(IStream* stream, ULONG flags, IStream** out);
using PFN_OpenIMsgOnIStg = HRESULT (*)(LPMSGSESS session, ALLOCATEBUFFER* allocate, ALLOCATEMORE* more,
                                     FREEBUFFER* free, IMalloc* malloc, void* support, IStorage* storage,
                                     MSGCALLRELEASE* release, ULONG data, ULONG flags, IMessage** out);
using PFN_OpenIMsgSession = HRESULT (*)(IMalloc* malloc, ULONG flags, LPMSGSESS* out);
using PFN_CloseIMsgSession = void (*)(LPMSGSESS session);
using PFN_FGetComponentPath = BOOL (*)(const char* component, const char* qualifier, char* path, DWORD size,
                                       BOOL install);

// The provider library's file name in the system folder.
constexpr const WCHAR* kMapiProviderLibrary = u"libtvxmapi.so";
// The system folder: $TARVENIX_SYSTEM_DIR, else the folder of the running
// program. No trailing separator.
std::u16string GetMapiSystemFolder();
// A loaded shared library and its functions (dlopen/dlsym); null with the
// last error ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND.
void* LoadSharedLibrary(const WCHAR* path);
// The result is untyped and must be cast to the PFN_ type of the same name. Nothing checks that
// the signature fits, so those types and the provider's exports have to change together.
void* GetSharedLibraryProc(void* library, const char* name);
