// Named pipes in place of Windows': "\\.\pipe\<name>" is the Unix stream
// socket "<name>" in the service run folder (services.h says where). The
// socket is made owner and group only (0660, group "tarvenix"); the server
// checks every client with SO_PEERCRED (PipeClientAllowed) and a client
// checks that the socket and its server belong to root or to its own user,
// so nobody else can stand in for the service. Connections are plain
// socket descriptors in byte mode: the framing is the protocol's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

struct PIPE_PEER {
    uint32_t pid;
    uint32_t uid;
    uint32_t gid;
};

// The socket path of a pipe name ("\\.\pipe\" is optional); empty with
// ERROR_INVALID_NAME for a name with a separator or none at all.
std::string PipeSocketPath(LPCWSTR pipeName, bool server);

// One listening pipe. Accept may run on several threads at once; Close
// from any thread ends their waits within 100 ms.
class CPipeServer {
public:
    CPipeServer() = default;
    ~CPipeServer() { Close(); }
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;

    // Binds the socket, replacing one that nobody serves; 0 or the error.
    DWORD Listen(LPCWSTR pipeName);
    // The next client's descriptor within timeoutMs (INFINITE waits until
    // Close); -1 with WAIT_TIMEOUT or ERROR_INVALID_HANDLE (closed).
    int Accept(DWORD timeoutMs);
    void Close();
    bool IsListening() const { return m_fd.load() >= 0; }

private:
    std::atomic<int> m_fd{-1};
    std::string m_path;
};

// Connects to the pipe; the descriptor, or -1 with ERROR_FILE_NOT_FOUND
// (nobody serves it), ERROR_ACCESS_DENIED (refused, or the socket is not
// the service's) or another error.
int PipeConnect(LPCWSTR pipeName, DWORD* error);
BOOL PipeGetPeer(int fd, PIPE_PEER* peer);
// Root, the server's own user, or a member of the service group.
BOOL PipeClientAllowed(const PIPE_PEER& peer);
// Bytes waiting to be read; -1 once the other end has gone and nothing is
// left (ERROR_BROKEN_PIPE).
int PipePeek(int fd);
// Waits up to timeoutMs for bytes (or the end); false on time-out.
bool PipeWaitReadable(int fd, DWORD timeoutMs);
// Reads what is there, at most size bytes (blocking when nothing is);
// the count, 0 at the end, -1 with the error set.
long PipeRead(int fd, void* data, size_t size);
// Writes everything, waiting up to timeoutMs in all; false with the error
// set (ERROR_BROKEN_PIPE, WAIT_TIMEOUT).
bool PipeWriteAll(int fd, const void* data, size_t size, DWORD timeoutMs);
// Writes what fits without waiting: the count (0 when full), -1 with
// ERROR_BROKEN_PIPE.
long PipeWriteSome(int fd, const void* data, size_t size);
// Tells the other end that nothing more will be written.
void PipeEndWrite(int fd);
void PipeClose(int fd);
