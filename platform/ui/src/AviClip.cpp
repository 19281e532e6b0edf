// The RIFF reader of animation clips (see AviClip.h).
#include "AviClip.h"

#include <algorithm>
#include <cstring>

namespace tvx_ui {

namespace {

// Decodes an AVI held in memory into complete pictures. ReadAviClip checks the RIFF header, then
// CReader walks the chunks: Chunks enters lists and hands the other chunks to Chunk, which passes
// the picture format to Format and frame data to Frame. Frame needs the format first; it lets
// Plain or Rle8 paint over a copy of the previous picture. A false result ends the whole walk, the
// first reason stays in the shared error string, and ReadAviClip empties the clip.
constexpr int kMaxSide = 4096;
// At 4 bytes a pixel this is 256 MiB. A 640 x 480 clip has 307200 pixels a frame and may hold 218
// frames.
constexpr size_t kMaxPixels = size_t{1} << 26;   // over all frames

// The top byte is widened to unsigned before the shift, because a byte promoted to int could be
// shifted into the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

struct CFormat {
    int width = 0;
    int height = 0;   // as stored; negative: top-down rows
    int bits = 0;
    uint32_t compression = 0;
    std::vector<uint32_t> palette;
};

class CReader {
public:
    CReader(CAviClip& clip, std::string& error) : m_clip(clip), m_error(error) {}

    // Returns false so that callers can report and leave in one statement; a later reason doesn't
    // replace the first.
    bool Fail(const char* why)
    {
        if (m_error.empty()) m_error = why;
        return false;
    }

    // The chunks in data[0, size): lists are entered, the rest handled.
    bool Chunks(const uint8_t* data, size_t size, int depth)
    {
        // Lists recurse, so the depth limit bounds the stack a clip can use.
        if (depth > 8) return Fail("the clip's lists nest too deep");
        size_t at = 0;
        // Fewer than 8 bytes left can't hold a chunk header and are ignored. The condition also
        // keeps the subtraction in the length check from wrapping.
        while (at + 8 <= size) {
            const uint8_t* id = data + at;
            const uint32_t length = U32(data + at + 4);
            if (length > size - at - 8) return Fail("a chunk of the clip is longer than the clip");
            const uint8_t* body = data + at + 8;
            if (Is(id, "LIST")) {
                if (length < 4) return Fail("a list of the clip has no type");
                // The count tells Chunk which stream the following headers belong to.
                if (Is(body, "strl")) ++m_streams;
                // The first four bytes of a list are its type; its chunks follow them.
                if (!Chunks(body + 4, length - 4, depth + 1)) return false;
            } else if (!Chunk(id, body, length)) {
                return false;
            }
            // Chunks start at even offsets: one of length 5 takes 8 + 5 + 1 = 14 bytes. If the
            // final pad byte is absent, the position passes the end by one and the loop stops.
            at += 8 + length + (length & 1);
        }
        return true;
    }

    bool Chunk(const uint8_t* id, const uint8_t* body, uint32_t length)
    {
        if (Is(id, "avih")) {
            if (length < 40) return Fail("the clip's main header is short");
            m_clip.usPerFrame = U32(body);
            return true;
        }
        if (Is(id, "strh")) {
            if (length < 8) return Fail("a stream header of the clip is short");
            // The stream header has to come before its format, since this flag decides whether
            // "strf" is read. Later streams clear it, and their formats are skipped.
            m_video = m_streams == 1 && Is(body, "vids");
            if (m_streams == 1 && !m_video) return Fail("the clip's first stream is not video");
            return true;
        }
        if (Is(id, "strf")) return m_video && m_streams == 1 ? Format(body, length) : true;
        // Frames of the first stream: "00db" uncompressed, "00dc" compressed.
        if (id[0] == '0' && id[1] == '0' && id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')) return Frame(body, length);
        // Chunks of other kinds are passed over and don't make the clip fail.
        return true;
    }

    bool Format(const uint8_t* p, uint32_t length)
    {
        if (length < 40) return Fail("the clip's picture format is short");
        // Frames already read have the first format's size: a second one
        // would make them too small for the pictures painted over them.
        if (m_haveFormat) return Fail("the clip's video stream has two picture formats");
        const uint32_t headerSize = U32(p);
        if (headerSize < 40 || headerSize > length) return Fail("the clip's picture format is damaged");
        m_format.width = static_cast<int32_t>(U32(p + 4));
        m_format.height = static_cast<int32_t>(U32(p + 8));
        m_format.bits = U16(p + 14);
        m_format.compression = U32(p + 16);
        const int64_t h = m_format.height < 0 ? -int64_t{m_format.height} : m_format.height;   // INT32_MIN too
        if (m_format.width <= 0 || m_format.width > kMaxSide || h == 0 || h > kMaxSide)
            return Fail("the clip's picture size is out of bounds");
        // RLE8 is accepted only with a positive height, that is, stored bottom-up.
        const bool rle8 = m_format.compression == 1 && m_format.bits == 8 && m_format.height > 0;
        const bool plain = m_format.compression == 0 &&
                           (m_format.bits == 8 || m_format.bits == 24 || m_format.bits == 32);
        if (!rle8 && !plain) return Fail("the clip's frames are in a form animation controls do not play");
        if (m_format.bits == 8) {
            uint32_t colours = U32(p + 32);
            // A count of 0 means the full 256 colours. The number is then cut to the entries
            // present: a 72-byte format with a 40-byte header holds (72 - 40) / 4 = 8.
            if (colours == 0 || colours > 256) colours = 256;
            const size_t available = (length - headerSize) / 4;
            colours = static_cast<uint32_t>(std::min<size_t>(colours, available));
            for (uint32_t i = 0; i < colours; ++i) {
                const uint8_t* q = p + headerSize + 4 * i;
                // Entries are stored blue, green, red: bytes 10 20 30 (hex) become 0xFF302010.
                m_format.palette.push_back(0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0]);
            }
            // Filling up to 256 entries with black makes every byte a valid index, so Plain and
            // Rle8 look colours up without a check.
            m_format.palette.resize(256, 0xFF000000u);
        }
        m_clip.width = m_format.width;
        // The clip gets the height without its sign; m_format keeps the sign for RowStart.
        m_clip.height = static_cast<int>(h);
        m_haveFormat = true;
        return true;
    }

    bool Frame(const uint8_t* p, uint32_t length)
    {
        if (!m_haveFormat) return Fail("a frame of the clip comes before its format");
        // Both sides are at most 4096, so the product stays within 2^24. The total is checked
        // before the new frame is allocated.
        const size_t pixels = static_cast<size_t>(m_clip.width) * static_cast<size_t>(m_clip.height);
        if ((m_clip.frames.size() + 1) * pixels > kMaxPixels) return Fail("the clip has too many frames");
        // An empty chunk repeats the frame before; RLE frames paint over it.
        std::vector<uint32_t> frame = m_clip.frames.empty() ? std::vector<uint32_t>(pixels, m_format.palette.empty() ? 0xFF000000u : m_format.palette[0])
                                                            : m_clip.frames.back();
        if (length > 0) {
            if (m_format.compression == 1 ? !Rle8(p, length, frame) : !Plain(p, length, frame)) return false;
        } else if (m_clip.frames.empty()) {
            return Fail("the clip's first frame is empty");
        }
        // Each entry is a whole picture, so a player can show frames in any order without decoding
        // the ones before.
        m_clip.frames.push_back(std::move(frame));
        return true;
    }

    // Row y of the picture as stored (bottom-up unless the height is negative).
    size_t RowStart(int storedRow) const
    {
        // In a bottom-up picture 3 rows high, stored row 0 goes to row 2, the lowest.
        const int y = m_format.height < 0 ? storedRow : m_clip.height - 1 - storedRow;
        return static_cast<size_t>(y) * static_cast<size_t>(m_clip.width);
    }

    bool Plain(const uint8_t* p, uint32_t length, std::vector<uint32_t>& frame)
    {
        // Stored rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and a stride of 16.
        const size_t stride = (static_cast<size_t>(m_clip.width) * static_cast<size_t>(m_format.bits) / 8 + 3) & ~size_t{3};
        // Checked once for the whole picture, so the loops below read without further tests; extra
        // bytes at the end are ignored.
        if (stride * static_cast<size_t>(m_clip.height) > length) return Fail("a frame of the clip is short");
        for (int row = 0; row < m_clip.height; ++row) {
            const uint8_t* src = p + stride * static_cast<size_t>(row);
            uint32_t* dst = frame.data() + RowStart(row);
            for (int x = 0; x < m_clip.width; ++x) {
                if (m_format.bits == 8) {
                    dst[x] = m_format.palette[src[x]];
                } else {
                    const uint8_t* q = src + x * (m_format.bits / 8);
                    dst[x] = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
                }
            }
        }
        return true;
    }

    // Works through byte pairs. A non-zero first byte is a run, so 03 07 paints three pixels of
    // index 7; a zero first byte makes the second an escape code or a literal count. Pixels that
    // aren't painted keep the previous frame's colour.
    bool Rle8(const uint8_t* p, uint32_t length, std::vector<uint32_t>& frame)
    {
        int x = 0, row = 0;
        size_t at = 0;
        // A pixel outside the picture is dropped, but x still advances, so overlong runs can't
        // write beyond their row.
        const auto put = [&](uint8_t index) {
            if (x < m_clip.width && row < m_clip.height) frame[RowStart(row) + static_cast<size_t>(x)] = m_format.palette[index];
            ++x;
        };
        while (at + 2 <= length) {
            const uint8_t count = p[at], value = p[at + 1];
            at += 2;
            if (count > 0) {
                for (int i = 0; i < count; ++i) put(value);
                continue;
            }
            if (value == 0) {   // end of line
                x = 0;
                ++row;
            } else if (value == 1) {   // end of picture
                return true;
            } else if (value == 2) {   // move right and up
                if (at + 2 > length) return Fail("a frame of the clip ends inside a move");
                x += p[at];
                row += p[at + 1];
                at += 2;
            } else {   // value literal indexes, padded to an even count
                if (at + value > length) return Fail("a frame of the clip ends inside its pixels");
                for (int i = 0; i < value; ++i) put(p[at + static_cast<size_t>(i)]);
                // Three literal indexes take 4 bytes with their padding. Only the indexes
                // themselves must be present; a missing pad byte just ends the loop.
                at += value + (value & 1);
            }
            // A row equal to the height is allowed, because an end of line may follow the last
            // row; put drops anything painted there.
            if (row > m_clip.height) return Fail("a frame of the clip paints below its picture");
        }
        return true;   // a frame may end without its end mark
    }

    bool HaveFormat() const { return m_haveFormat; }

private:
    // The reader fills the caller's clip directly, so after a failure it can hold part of the
    // frames until ReadAviClip resets it.
    CAviClip& m_clip;
    std::string& m_error;
    CFormat m_format;
    int m_streams = 0;
    bool m_video = false;
    bool m_haveFormat = false;
};

} // namespace

bool ReadAviClip(const uint8_t* data, size_t size, CAviClip& clip, std::string& error)
{
    clip = CAviClip{};
    error.clear();
    if (!data || size < 12 || !Is(data, "RIFF") || !Is(data + 8, "AVI ")) {
        error = "not an AVI clip";
        return false;
    }
    const size_t riff = U32(data + 4);
    // The RIFF size leaves out the first 8 bytes, and size is at least 12 here, so the subtraction
    // can't wrap. Bytes after the stated size are ignored.
    if (riff > size - 8) {
        error = "the clip is shorter than its header says";
        return false;
    }
    if (riff < 4) {
        error = "the clip is empty";
        return false;
    }
    CReader reader(clip, error);
    // The walk starts behind the "AVI " type: a 100-byte clip states 92, and 88 bytes from offset
    // 12 are read.
    if (!reader.Chunks(data + 12, riff - 4, 0)) {
        clip = CAviClip{};
        return false;
    }
    // A well-formed file can still lack a picture format or frames; a successful result promises
    // at least one frame.
    if (!reader.HaveFormat() || clip.frames.empty()) {
        clip = CAviClip{};
        error = "the clip has no video frames";
        return false;
    }
    return true;
}

} // namespace tvx_ui
