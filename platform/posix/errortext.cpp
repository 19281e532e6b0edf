/*
 * Turns Win32 error numbers and a few HRESULTs into fixed English text for callers of
 * FormatMessageW. That function checks flags and buffer, passes the number to FindText, and copies
 * the text out with a line end and a terminator. FindText tries the short HRESULT table, then
 * reduces a wrapped Win32 HRESULT to its plain number and searches the large table by halving. The
 * search depends on rising codes, which a compile-time check enforces. The tables are constant;
 * only the caller's buffer and the thread's last error change.
 */
#include "platform/errortext.h"

#include "platform/errors.h"

namespace {

// One row of either table. A new Win32 row must stand where its code puts it: one for 7 belongs
// between 6 and 8, and at the end it would stop the build. Row counts come from the array size, so
// nothing else needs changing. FormatMessageW drops its arguments, so an insert such as %1 in a
// new text would reach the caller as written.
struct tagERROR_TEXT {
    // All 32 bits are compared, so one type serves small numbers such as 5 and HRESULTs such as
    // 0x80004005.
    DWORD code;
    // Points at a string literal, which lasts as long as the program, so FindText hands out the
    // pointer without a copy and nobody frees it. The text must be zero-terminated, as its length
    // is counted when used, and should not end in a line break, since one is added. Some rows have
    // no full stop and are shown that way.
    const char16_t* text;
};

// Sorted by code. The texts are the ones users of the system know from its
// messages and logs.
constexpr tagERROR_TEXT kWin32Texts[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {13, u"The data is invalid."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {15, u"The system cannot find the drive specified."},
    {17, u"The system cannot move the file to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {22, u"The device does not recognize the command."},
    {23, u"Data error (cyclic redundancy check)."},
    {25, u"The drive cannot locate a specific area or track on the disk."},
    {29, u"The system cannot write to the specified device."},
    {30, u"The system cannot read from the specified device."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33, u"The process cannot access the file because another process has locked a portion of the file."},
    {38, u"Reached the end of the file."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {53, u"The network path was not found."},
    {54, u"The network is busy."},
    {59, u"An unexpected network error occurred."},
    {64, u"The specified network name is no longer available."},
    {65, u"Network access is denied."},
    {67, u"The network name cannot be found."},
    {80, u"The file exists."},
    {82, u"The directory or file cannot be created."},
    {85, u"The local device name is already in use."},
    {86, u"The specified network password is not correct."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {110, u"The system cannot open the device or file specified."},
    {111, u"The file name is too long."},
    {112, u"There is not enough space on the disk."},
    {120, u"This function is not supported on this system."},
    {121, u"The semaphore timeout period has expired."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {124, u"The system call level is not correct."},
    {126, u"The specified module could not be found."},
    {127, u"The specified procedure could not be found."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {145, u"The directory is not empty."},
    {160, u"One or more arguments are not correct."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"The file is not a valid application or resource file."},
    {203, u"The system could not find the environment option that was entered."},
    {206, u"The filename or extension is too long."},
    {230, u"The pipe state is invalid."},
    {231, u"All pipe instances are busy."},
    {232, u"The pipe is being closed."},
    {233, u"No process is on the other end of the pipe."},
    {234, u"More data is available."},
    {258, u"The wait operation timed out."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {288, u"Attempt to release mutex not owned by caller."},
    {299, u"Only part of a read or write request was completed."},
    {317, u"The system cannot find message text for the message number."},
    {487, u"Attempt to access invalid address."},
    {534, u"Arithmetic result exceeded 32 bits."},
    {535, u"There is a process on other end of the pipe."},
    {740, u"The requested operation requires elevation."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, u"Overlapped I/O event is not in a signaled state."},
    {997, u"Overlapped I/O operation is in progress."},
    {998, u"Invalid access to memory location."},
    {1004, u"Invalid flags."},
    {1006, u"The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1009, u"The configuration registry database is corrupt."},
    {1010, u"The configuration registry key is invalid."},
    {1011, u"The configuration registry key could not be opened."},
    {1012, u"The configuration registry key could not be read."},
    {1013, u"The configuration registry key could not be written."},
    {1015, u"The registry is corrupted."},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1052, u"The requested control is not valid for this service."},
    {1053, u"The service did not respond to the start or control request in a timely fashion."},
    {1056, u"An instance of the service is already running."},
    {1060, u"The specified service does not exist as an installed service."},
    {1061, u"The service cannot accept control messages at this time."},
    {1062, u"The service has not been started."},
    {1063, u"The service process could not connect to the service controller."},
    {1067, u"The process terminated unexpectedly."},
    {1073, u"The specified service already exists."},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1132, u"The base address or the file offset specified does not have the proper alignment."},
    {1168, u"Element not found."},
    {1200, u"The specified device name is invalid."},
    {1201, u"The device is not currently connected but it is a remembered connection."},
    {1202, u"The local device name has a remembered connection to another network resource."},
    {1203, u"The network path was either typed incorrectly, does not exist, or the network provider is not currently available."},
    {1204, u"The specified network provider name is invalid."},
    {1219, u"Multiple connections to a server or shared resource by the same user, using more than one user name, are not allowed."},
    {1222, u"The network is not present or not started."},
    {1223, u"The operation was canceled by the user."},
    {1225, u"The remote computer refused the network connection."},
    {1231, u"The network location cannot be reached."},
    {1236, u"The network connection was aborted by the local system."},
    {1237, u"The operation could not be completed. A retry should be performed."},
    {1295, u"The requested file operation failed because the storage quota was exceeded."},
    {1300, u"Not all privileges or groups referenced are assigned to the caller."},
    {1305, u"The revision level is unknown."},
    {1312, u"A specified logon session does not exist. It may already have been terminated."},
    {1313, u"A specified privilege does not exist."},
    {1314, u"A required privilege is not held by the client."},
    {1319, u"The specified group does not exist."},
    {1326, u"The user name or password is incorrect."},
    {1331, u"This user can't sign in because this account is currently disabled."},
    {1332, u"No mapping between account names and security IDs was done."},
    {1338, u"The security descriptor structure is invalid."},
    {1400, u"Invalid window handle."},
    {1401, u"Invalid menu handle."},
    {1407, u"Cannot find window class."},
    {1410, u"Class already exists."},
    {1411, u"Class does not exist."},
    {1412, u"Class still has open windows."},
    {1413, u"Invalid index."},
    {1421, u"Control ID not found."},
    {1444, u"Invalid thread identifier."},
    {1456, u"Menu item not found."},
    {1460, u"This operation returned because the timeout period expired."},
    {1812, u"The specified image file did not contain a resource section."},
    {1813, u"The specified resource type cannot be found in the image file."},
    {1814, u"The specified resource name cannot be found in the image file."},
    {1816, u"Not enough quota is available to process this command."},
    {1920, u"The file cannot be accessed by the system."},
    {1921, u"The name of the file cannot be resolved by the system."},
    {2250, u"This network connection does not exist."},
    {4390, u"The file or directory is not a reparse point."},
    {4392, u"The data present in the reparse point buffer is invalid."},
    // Winsock.
    {10004, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, u"The file handle supplied is not valid."},
    {10013, u"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, u"The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, u"An invalid argument was supplied."},
    {10024, u"Too many open sockets."},
    {10035, u"A non-blocking socket operation could not be completed immediately."},
    {10036, u"A blocking operation is currently executing."},
    {10037, u"An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, u"An operation was attempted on something that is not a socket."},
    {10039, u"A required address was omitted from an operation on a socket."},
    {10040, u"A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041, u"A protocol was specified in the socket function call that does not support the semantics of the socket type requested."},
    {10042, u"An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
    {10043, u"The requested protocol has not been configured into the system, or no implementation for it exists."},
    {10044, u"The support for the specified socket type does not exist in this address family."},
    {10045, u"The attempted operation is not supported for the type of object referenced."},
    {10046, u"The protocol family has not been configured into the system or no implementation for it exists."},
    {10047, u"An address incompatible with the requested protocol was used."},
    {10048, u"Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, u"The requested address is not valid in its context."},
    {10050, u"A socket operation encountered a dead network."},
    {10051, u"A socket operation was attempted to an unreachable network."},
    {10052, u"The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress."},
    {10053, u"An established connection was aborted by the software in your host machine."},
    {10054, u"An existing connection was forcibly closed by the remote host."},
    {10055, u"An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
    {10056, u"A connect request was made on an already connected socket."},
    {10057, u"A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied."},
    {10058, u"A request to send or receive data was disallowed because the socket had already been shut down in that direction with a previous shutdown call."},
    {10059, u"Too many references to some kernel object."},
    {10060, u"A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond."},
    {10061, u"No connection could be made because the target machine actively refused it."},
    {10062, u"Cannot translate name."},
    {10063, u"Name component or name was too long."},
    {10064, u"A socket operation failed because the destination host was down."},
    {10065, u"A socket operation was attempted to an unreachable host."},
    {10092, u"The Windows Sockets version requested is not supported."},
    {10093, u"Either the application has not called WSAStartup, or WSAStartup failed."},
    {10109, u"The specified class was not found."},
    {11001, u"No such host is known."},
    {11002, u"This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server."},
    {11003, u"A non-recoverable error occurred during a database lookup."},
    {11004, u"The requested name is valid, but no data of the requested type was found."},
    // HTTP services (WinHTTP numbers).
    {12002, u"The operation timed out"},
    {12004, u"An internal error occurred in the HTTP services."},
    {12005, u"The URL is invalid."},
    {12006, u"The URL does not use a recognized protocol."},
    {12007, u"The server name or address could not be resolved"},
    {12009, u"An invalid option value was specified."},
    {12015, u"The login attempt failed."},
    {12017, u"The operation was canceled"},
    {12018, u"The type of handle supplied is incorrect for this operation."},
    {12019, u"The operation cannot be carried out because the handle supplied is not in the correct state."},
    {12029, u"A connection with the server could not be established"},
    {12030, u"The connection with the server was terminated abnormally"},
    {12032, u"The request must be resent"},
    {12037, u"The date in the certificate is invalid or has expired"},
    {12038, u"The host name in the certificate is invalid or does not match"},
    {12044, u"A certificate is required to complete client authentication"},
    {12045, u"The certificate authority is invalid or incorrect"},
    {12057, u"The revocation function was unable to check revocation for the certificate."},
    {12150, u"The requested header could not be located"},
    {12152, u"The server returned an invalid or unrecognized response"},
    {12156, u"The HTTP redirect request failed"},
    {12175, u"A security error occurred"},
    {12180, u"The proxy auto-configuration script could not be found."},
};

// These rows are compared one by one, so their order is free. Their high word is 0x8000, not the
// 0x8007 of a wrapped Win32 number, so the reduction in FindText leaves them alone and they can be
// found only here: the Win32 table ends at 12180.
constexpr tagERROR_TEXT kHresultTexts[] = {
    {0x80004001u, u"Not implemented"},
    {0x80004002u, u"No such interface supported"},
    {0x80004003u, u"Invalid pointer"},
    {0x80004004u, u"Operation aborted"},
    {0x80004005u, u"Unspecified error"},
    {0x8000FFFFu, u"Catastrophic failure"},
};

// Compares neighbours only, which is enough: if each code is greater than the one before, the
// whole table is in order.
constexpr bool SortedByCode()
{
    // Starts at 1 because each row looks back at the previous one. Equal codes fail as well: two
    // rows for 87 give 87 >= 87, and with both present the text found would depend on where the
    // search happened to land.
    for (size_t i = 1; i < sizeof(kWin32Texts) / sizeof(kWin32Texts[0]); ++i)
        if (kWin32Texts[i - 1].code >= kWin32Texts[i].code) return false;
    return true;
}
// Without this, a misplaced row would compile and then be missed at run time, because the search
// could discard the half that holds it.
static_assert(SortedByCode(), "kWin32Texts must stay sorted by code");

// Returns null when there is no text, so callers must test the result. A plain number and its
// wrapped form give the same answer: 5 and 0x80070005 both lead to "Access is denied." Other high
// words are not reduced, so 0x80040005 finds nothing.
const char16_t* FindText(DWORD code)
{
    // Runs while code is still as the caller gave it. No number stands in both tables, so a match
    // here hides nothing in the other.
    for (const tagERROR_TEXT& e : kHresultTexts)
        if (e.code == code) return e.text;
    // HRESULT_FROM_WIN32 codes carry the Win32 number in their low word.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
    // By now 0x80072EE2 has become 0x2EE2, or 12002, the row for "The operation timed out". The
    // range to search includes lo but not hi, so hi starts one past the last row.
    size_t lo = 0, hi = sizeof(kWin32Texts) / sizeof(kWin32Texts[0]);
    // Rows below lo have smaller codes and rows from hi on have larger ones. For 7, which has no
    // row, both meet at index 7, where 8 stands, since 0 to 6 fill the first seven places; the
    // range is then empty and the loop ends.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kWin32Texts[mid].code == code) return kWin32Texts[mid].text;
        // The row at mid is ruled out, so lo must step past it: with lo 3 and hi 4, mid is 3, and
        // setting lo to mid would loop forever. The other branch may take mid itself, as hi lies
        // outside the range.
        if (kWin32Texts[mid].code < code) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

} // namespace

// Returns the number of characters written, without the terminator, or 0 with the reason in the
// last error. All checks come before the first write, so a failed call leaves the buffer as it
// was, and a successful one leaves the last error alone. The language has no effect: the text is
// English whatever is asked for.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments)
{
    (void)source;
    (void)languageId;
    (void)arguments;
    // The caller must ask for system text and bring the buffer. Allocation is refused even when a
    // buffer is given, because the result is written straight into it. Flags not tested here are
    // ignored.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) ||
        !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Zero is a valid number and gives the success text.
    const char16_t* text = FindText(messageId);
    if (!text) {
        // This replaces the thread's last error, so a caller that passed in GetLastError() and
        // wants to show the bare number instead must have kept it.
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    DWORD length = 0;
    while (text[length]) ++length;
    // The 3 places are for carriage return, line feed and terminator. "Access is denied." has 17
    // characters, so a size of 20 is enough and 19 fails. The text is never cut short. The size
    // counts characters, not bytes, and the sum is made in 64 bits so that it cannot wrap.
    if (static_cast<uint64_t>(length) + 3 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (DWORD i = 0; i < length; ++i) buffer[i] = text[i];
    // Part of the result and of its length; a caller that wants a single line has to strip both.
    buffer[length++] = u'\r';
    buffer[length++] = u'\n';
    // Written without raising length, so the 17-character text above returns 19.
    buffer[length] = 0;
    return length;
}
