// Inside the layer: the windows of a user's other processes. Registered
// message numbers come from one table in the runtime folder's "windows"
// folder (under its lock), so every process of the user has one number per
// name. A process that makes a top-level window takes a slot number from
// that table; its top-level handles carry the slot, which makes them unique
// among the user's processes and names the process that owns them. Each
// such process listens on "<slot>.sock" in that folder (0700, peers of
// another user refused by SO_PEERCRED); the others list its top-level
// windows, post and send to them through it. Only the integers of a
// message cross, and the bytes of WM_COPYDATA.
#pragma once

#include <string>
#include <vector>

#include "platform/messages.h"

namespace tvx_peer {

struct CTopLevel {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    DWORD processId = 0;
    std::u16string className;
    std::u16string title;
};

// Of messages.cpp: this process's top-level windows (not message-only),
// and one of them; false when hwnd is none of them.
void LocalTopLevels(std::vector<CTopLevel>& out);
bool LocalTopLevel(HWND hwnd, CTopLevel* out);
// Handles the sends other threads made to the calling thread (while it
// waits for a peer's answer).
void HandleSendsToCaller();

// The number of an upper-cased name in the user's table, 0 when the table
// cannot be used (the caller then numbers it for the process alone).
UINT SharedMessageNumber(const std::u16string& upperName);
// This process's slot, taken and its listener started on first use; 0
// when the runtime folder cannot be used.
ULONGLONG OwnSlot();
// A top-level handle of another process of the user (by its slot).
bool IsPeerHandle(HWND hwnd);

// The peers' top-level windows, each peer's in its own order.
void PeerTopLevels(std::vector<CTopLevel>& out);
// One window of a peer; false with ERROR_INVALID_WINDOW_HANDLE when its
// process has no such window or has ended.
bool PeerTopLevel(HWND hwnd, CTopLevel* out);
BOOL PeerPost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// withTimeout false: waits for the answer however long it takes.
BOOL PeerSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, bool withTimeout, UINT timeoutMs,
              LRESULT* result);

// Whether a message may cross to another process: its parameters are
// plain integers (or it is WM_COPYDATA, whose bytes are copied).
bool CrossesProcesses(UINT message);

// The wire form, for the tests and the fuzz target: a request or answer is
// a 16-byte header {magic, kind, 0, payload length} and its payload.
constexpr UINT kFrameMagic = 0x57585654;   // "TVXW"
constexpr size_t kMaxCopyData = 1u << 20;
constexpr size_t kMaxPayload = kMaxCopyData + 64;
enum EKind : UINT { kList = 1, kQuery = 2, kPost = 3, kSend = 4, kAnswer = 0x80 };
// Checks a header: false for a wrong magic, an unknown kind or a payload
// above the bound (the connection is then closed).
bool ParseHeader(const unsigned char* header, UINT* kind, size_t* payloadSize);
// Reads a list answer's payload; false when it is damaged.
bool ParseList(const unsigned char* payload, size_t size, std::vector<CTopLevel>& out);
// Reads the table file's text: the slot counter and the numbers by name;
// damaged lines are skipped.
struct CTable {
    ULONGLONG nextSlot = 1;
    std::vector<std::pair<std::u16string, UINT>> numbers;
};
void ParseTable(const std::string& text, CTable& out);

} // namespace tvx_peer
