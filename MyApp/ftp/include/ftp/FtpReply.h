// Replies of an FTP server: the reply record, its code, and the splitter
// that turns the bytes of one receive batch into reply lines.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace nsFTP {

struct tagFTP_REPLY {
    std::u16string line;   // the last line that carried a reply code
    WCHAR code[4] = {};    // its code, empty when the line was not valid
    std::u16string text;   // every received line (when kept), else the line
};

// line = the given text; an empty text becomes the line. True when the
// line has a valid code (first digit 1-5, second 0-5), else the code is
// emptied.
bool ParseReplyLine(tagFTP_REPLY& reply, const WCHAR* line);
void ClearReply(tagFTP_REPLY& reply);
// 0 for 2xx, 1 for 4xx and 5xx, -1 otherwise.
int ReplyClass(const tagFTP_REPLY& reply);
// The code as a number, 0 without one.
int ReplyCode(const tagFTP_REPLY& reply);

// States of the last line of a batch.
constexpr int REPLY_STATE_NONE = -2;          // no non-empty line in the batch
constexpr int REPLY_STATE_OTHER = -1;         // a line without a code
constexpr int REPLY_STATE_FINAL = 0;          // "nnn text", nnn not 1xx
constexpr int REPLY_STATE_PRELIMINARY = 1;    // "1nn text"
constexpr int REPLY_STATE_MORE = 2;           // "nnn-text"
constexpr int REPLY_STATE_CONTINUED = 3;      // a line beginning with a blank

// One batch split at every CR LF: the non-empty lines, the state after the
// last of them and the last code line (empty when the batch had none).
struct tagFTP_REPLY_BATCH {
    std::vector<std::string> lines;
    std::string codeLine;
    int state = REPLY_STATE_NONE;
};
void SplitReplyBatch(const char* data, size_t length, tagFTP_REPLY_BATCH& batch);

}   // namespace nsFTP
