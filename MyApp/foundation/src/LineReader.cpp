#include "foundation/Buffers.h"

const char* LineReaderNext(LineReader* reader)
{
    if (!reader || !reader->source) return nullptr;
    reader->buffer.DiscardFront(reader->buffer.Size());
    const char* start = reader->source + reader->offset;
    const char* end = reader->source + reader->length;
    if (reader->offset >= reader->length) return nullptr;
    const char* p = start;
    while (p < end && *p != '\r' && *p != '\n' && *p != 0) ++p;
    uint32_t lineLength = static_cast<uint32_t>(p - start);
    if (p < end && *p != 0) {
        uint32_t consumed = lineLength + 1;
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++consumed;
        reader->offset += consumed;
    } else {
        // A NUL ends the whole source; what follows it rides along behind
        // the terminator, unseen by callers reading a C string.
        lineLength = static_cast<uint32_t>(end - start);
        reader->offset = reader->length;
    }
    if (lineLength == 0) return nullptr;
    static const char zeros[4] = {0, 0, 0, 0};
    if (reader->buffer.Append(start, lineLength) != lineLength || reader->buffer.Append(zeros, 4) != 4) {
        reader->buffer.Free();
        return nullptr;
    }
    return reinterpret_cast<const char*>(reader->buffer.Data());
}

int LineReaderAtEnd(const LineReader* reader)
{
    return !reader || !reader->source || reader->offset >= reader->length ? 1 : 0;
}

void LineReaderFree(LineReader* reader)
{
    if (reader) reader->buffer.Free();
}
