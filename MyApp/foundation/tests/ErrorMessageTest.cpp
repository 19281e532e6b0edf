/*
 * Checks the table that gives error texts a code and the holder that records a last error and
 * turns codes back into text. A code is one of three kinds: a text registered in the table, a
 * string resource, or a system error. Texts flow from AddText or SetLastErrorText into the table
 * and come out through GetText or FormatErrorMessage; a holder needs SetErrorTable before it can
 * use registered codes. The rest covers the table's saved form, including damaged streams, and
 * reading while another thread adds texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CErrorMessage.h"
#include "foundation/CLastError.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "support/TestText.h"

namespace {

// Owns the one reference a new table starts with and gives it back at the end of the scope. It
// must not be copied, as both copies would release that same reference.
struct TableRef {
    TableRef() : table(NewErrorMessage()) {}
    ~TableRef() { table->Release(); }
    CErrorMessage* operator->() const { return table; }
    CErrorMessage* table;
};

std::u16string Format(CLastError& holder, DWORD code, int size = 512)
{
    std::vector<WCHAR> buffer(static_cast<size_t>(size) + 1, u'#');
    const int n = holder.FormatErrorMessage(code, buffer.data(), size);
    const std::u16string text(buffer.data());
    // The result is the length of the text written, except for the fallback "Unknown", which is
    // written while the function returns 0.
    EXPECT_TRUE(n == static_cast<int>(text.size()) || (n == 0 && text == u"Unknown")) << n;
    return text;
}

std::vector<uint8_t> Bytes(IStream* stream)
{
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // Seeking to the end yields the size. The position is shared by reading and writing, so it has
    // to go back to the start before the read.
    stream->Seek(zero, STREAM_SEEK_END, &end);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<uint8_t> bytes(static_cast<size_t>(end.QuadPart));
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

std::vector<uint8_t> Saved(CErrorMessage* table)
{
    IStream* stream = SHCreateMemStream(nullptr, 0);
    EXPECT_EQ(S_OK, table->Serialize(stream, TRUE, TRUE));
    std::vector<uint8_t> bytes = Bytes(stream);
    stream->Release();
    return bytes;
}

HRESULT LoadFrom(CErrorMessage* table, const std::vector<uint8_t>& bytes, BOOL wide = TRUE)
{
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    const HRESULT hr = table->Serialize(stream, FALSE, wide);
    stream->Release();
    return hr;
}

// A stored table built by hand: records of (code, offset), then the pool.
std::vector<uint8_t> Stream(int32_t count, const std::vector<std::pair<uint32_t, uint32_t>>& records,
                            const std::vector<uint8_t>& pool, bool withPoolSize = true)
{
    // Layout: a 2-byte marker, the count, 8 bytes for each record, the pool size and the pool,
    // with numbers little-endian. The count is passed separately from the records so that a test
    // can make the two disagree.
    std::vector<uint8_t> out = {0x55, 0xAA};
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    u32(static_cast<uint32_t>(count));
    for (const auto& r : records) {
        u32(r.first);
        u32(r.second);
    }
    if (withPoolSize) u32(static_cast<uint32_t>(pool.size()));
    out.insert(out.end(), pool.begin(), pool.end());
    return out;
}

std::vector<uint8_t> WidePool(std::initializer_list<std::u16string> texts)
{
    std::vector<uint8_t> pool;
    for (const std::u16string& t : texts) {
        for (char16_t c : t) {
            pool.push_back(static_cast<uint8_t>(c));
            pool.push_back(static_cast<uint8_t>(c >> 8));
        }
        // Each text gets a 2-byte terminator and is padded to 4 bytes. "zeta" takes 8 + 2 = 10
        // bytes, so the next text starts at 12.
        pool.push_back(0);
        pool.push_back(0);
        while (pool.size() % 4) pool.push_back(0);
    }
    return pool;
}

// A stream on which reads and writes fail while seeking succeeds. It lives on the stack, so the
// reference calls count nothing and never delete it.
class FailingStream final : public IStream {
public:
    HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG* read) override
    {
        if (read) *read = 0;
        return STG_E_READFAULT;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override
    {
        if (written) *written = 0;
        return STG_E_WRITEFAULT;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
    HRESULT SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT Commit(DWORD) override { return S_OK; }
};

// The test language module as the active resource module for one scope.
struct ActiveLanguage {
    ActiveLanguage()
    {
        // Loaded as a data file, the module offers its resources without running code.
        module = LoadLibraryExW(WideFromUtf8(TVX_TEST_LANGUAGE_MODULE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        AfxSetResourceHandle(module);
    }
    ~ActiveLanguage()
    {
        // The handle is reset before the module is freed, so lookups never go to an unloaded
        // module.
        AfxSetResourceHandle(nullptr);
        FreeLibrary(module);
    }
    HMODULE module;
};

} // namespace

TEST(ErrorCodes, KindsAreDecidedByBits16To28)
{
    // Masking with 0x1FFF0000 leaves 0x04D3 for registered texts and 0x04D4 for string resources.
    EXPECT_TRUE(IsRegisteredTextCode(0x84D303E9u));
    EXPECT_TRUE(IsRegisteredTextCode(0x04D30001u));   // bit 31 does not take part
    EXPECT_FALSE(IsRegisteredTextCode(0x84D40001u));
    EXPECT_TRUE(IsStringResourceCode(0x84D4143Du));
    EXPECT_TRUE(IsStringResourceCode(0xE4D40000u));   // bits 29-31 do not take part
    EXPECT_FALSE(IsStringResourceCode(0x80070005u));
    CLastError holder;
    // 5181 is 0x143D, which becomes the low half of the code.
    EXPECT_EQ(0x84D4143Du, holder.MakeResourceError(5181));
    EXPECT_EQ(0u, holder.GetLastErrorCode());   // MakeResourceError records nothing
}

TEST(ErrorMessage, RegistersTextsFrom1001WithCaseInsensitiveReuse)
{
    TableRef t;
    // The low half counts from 1001, which is 0x3E9.
    EXPECT_EQ(0x84D303E9u, t->AddText(u"Server said: 550 No such file"));
    EXPECT_EQ(0x84D303EAu, t->AddText(u"Connection reset"));
    EXPECT_EQ(0x84D303E9u, t->AddText(u"SERVER SAID: 550 no such FILE"));
    EXPECT_EQ(u"Server said: 550 No such file", t->GetText(0x84D303E9u).value());   // the first spelling stays
    EXPECT_EQ(0x84D303EBu, t->AddText(u""));
    EXPECT_EQ(u"", t->GetText(0x84D303EBu).value());
    // A null text is refused and uses up no number, while the empty text above is registered like
    // any other.
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), t->AddText(nullptr));
    EXPECT_FALSE(t->GetText(0x84D303ECu).has_value());
    t->Clear();
    EXPECT_FALSE(t->GetText(0x84D303E9u).has_value());
    // After Clear the numbering starts again, so a code kept from before can now stand for a
    // different text.
    EXPECT_EQ(0x84D303E9u, t->AddText(u"Connection reset"));
}

TEST(ErrorMessage, LongTextsAreCutTo510Characters)
{
    TableRef t;
    const std::u16string a(600, u'a');
    std::u16string b(a);
    // Position 550 lies beyond the cut. The text is shortened before the search, so both count as
    // the same one.
    b[550] = u'b';
    const DWORD code = t->AddText(a.c_str());
    EXPECT_EQ(code, t->AddText(b.c_str()));   // they differ only after the cut
    EXPECT_EQ(std::u16string(510, u'a'), t->GetText(code).value());
}

TEST(ErrorMessage, NumbersEndBeforeTheCodeWouldChangeItsKind)
{
    TableRef t;
    DWORD last = 0;
    for (int i = 1001; i <= 0xFFFF; ++i) last = t->AddText(WideFromUtf8(std::to_string(i)).c_str());
    EXPECT_EQ(0x84D3FFFFu, last);
    // One more number would carry into bit 16 and turn 0x84D3 into 0x84D4, the string resource
    // kind. The full table answers with low half 0, a code to which no text belongs.
    EXPECT_EQ(0x84D30000u, t->AddText(u"one more"));
    EXPECT_EQ(0x84D3FFFFu, t->AddText(u"65535"));   // known texts keep their codes
}

TEST(LastError, FormatsRegisteredCodesThroughItsTable)
{
    CLastError holder;
    EXPECT_EQ(u"Unknown", Format(holder, 0x84D303E9u));
    // "Unknown" needs 8 characters with its terminator. In a buffer of 7 it is left out
    // altogether, whereas a registered text is cut to fit.
    EXPECT_EQ(u"", Format(holder, 0x84D303E9u, 7));
    EXPECT_EQ(0, holder.FormatErrorMessage(0x84D303E9u, nullptr, 0));

    TableRef t;
    holder.SetErrorTable(t.table);
    EXPECT_EQ(t.table, holder.GetErrorTable());
    const DWORD code = holder.SetLastErrorText(u"twenty characters!!!");
    // The call registers the text, records the code in the holder and sets the thread's last error
    // as well.
    EXPECT_EQ(0x84D303E9u, code);
    EXPECT_EQ(code, holder.GetLastErrorCode());
    EXPECT_EQ(code, GetLastError());
    // Without a buffer the full length is returned, not counting the terminator; 21 characters are
    // then just enough.
    EXPECT_EQ(20, holder.FormatErrorMessage(code, nullptr, 0));
    WCHAR buffer[10];
    EXPECT_EQ(9, holder.FormatErrorMessage(code, buffer, 10));
    EXPECT_EQ(u"twenty ch", std::u16string(buffer));
    EXPECT_EQ(u"twenty characters!!!", Format(holder, code, 21));
    EXPECT_EQ(u"Unknown", Format(holder, 0x84D303EAu));   // not issued by this table

    CLastError other;
    // With no table to register in, the failure itself becomes the recorded error and the text is
    // lost.
    EXPECT_EQ(static_cast<DWORD>(E_UNEXPECTED), other.SetLastErrorText(u"no table"));
    EXPECT_EQ(static_cast<DWORD>(E_UNEXPECTED), other.GetLastErrorCode());
    EXPECT_EQ(static_cast<DWORD>(E_UNEXPECTED), other.GetSystemError());
    other.SetLastErrorCode(ERROR_ACCESS_DENIED);
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST(LastError, FormatsResourceAndSystemCodes)
{
    CLastError holder;
    const DWORD memory = holder.MakeResourceError(5181);
    EXPECT_EQ(u"Memory allocation failed.", Format(holder, memory));
    // System texts keep the line break at their end, unlike the string resources, so a caller that
    // joins texts has to expect it.
    EXPECT_EQ(u"Access is denied.\r\n", Format(holder, ERROR_ACCESS_DENIED));
    EXPECT_EQ(u"Unspecified error\r\n", Format(holder, static_cast<DWORD>(E_FAIL)));
    EXPECT_EQ(u"", Format(holder, holder.MakeResourceError(4242)));   // no such string
    {
        ActiveLanguage lang;
        ASSERT_NE(nullptr, lang.module);
        // A resource code holds the string's number, not its text, so the same code follows the
        // active language and returns to the program's own text after the scope.
        EXPECT_EQ(u"Speicherzuweisung fehlgeschlagen \u2013 zu wenig Speicher.", Format(holder, memory));
        // The language module lacks it: the program's own text.
        EXPECT_EQ(u"File and Folder confliction.", Format(holder, 0x84D406CCu));
        EXPECT_EQ(u"Speich", Format(holder, memory, 7));
    }
    EXPECT_EQ(u"Memory allocation failed.", Format(holder, memory));
}

TEST(ErrorMessage, ResourceAndSystemTextsAreRegisteredOnce)
{
    TableRef t;
    EXPECT_EQ(u"Access is denied.\r\n", t->GetText(ERROR_ACCESS_DENIED).value());
    EXPECT_EQ(u"Access is denied.\r\n", t->GetText(ERROR_ACCESS_DENIED).value());
    EXPECT_EQ(u"Canceled", t->GetText(0x84D40575u).value());   // string 1397
    EXPECT_EQ(0x84D303E9u, t->AddText(u"access is denied.\r\n"));   // cached under the first number
    // The two lookups above took 1001 and 1002, so this text gets 1003.
    EXPECT_EQ(0x84D303EBu, t->AddText(u"something new"));          // asking twice did not grow the table
    EXPECT_FALSE(t->GetText(0x12345678u).has_value());             // no system text
    EXPECT_FALSE(t->GetText(0x84D44242u).has_value());             // no such string

    // A string that does not exist gives the same code as a full table.
    EXPECT_EQ(0x84D30000u, t->AddResource(4242));
    CLastError holder;
    holder.SetErrorTable(t.table);
    EXPECT_EQ(u"Unknown", Format(holder, 0x84D30000u));
    const DWORD canceled = t->AddResource(1397);
    EXPECT_EQ(0x84D303EAu, canceled);   // the text cached above
    ActiveLanguage lang;
    // Registered texts are fixed at the time of the call: the translated string differs from
    // "Canceled" and so gets its own entry, while the earlier code keeps the English text.
    const DWORD translated = t->AddResource(1397);
    EXPECT_EQ(u"Abgebrochen", t->GetText(translated).value());
    EXPECT_EQ(u"File and Folder confliction.", t->GetText(t->AddResource(1740)).value());
}

TEST(ErrorMessage, ReferenceCountDestroysAtZero)
{
    CErrorMessage* t = NewErrorMessage();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(2, t->AddRef());
    EXPECT_EQ(1, t->Release());
    t->AddText(u"kept until the last release");
    EXPECT_EQ(0, t->Release());   // the sanitizer build checks that it is freed
}

TEST(ErrorMessage, SavedFormRoundTrips)
{
    TableRef empty;
    // An empty table ends after the count; no pool size follows.
    EXPECT_EQ((std::vector<uint8_t>{0x55, 0xAA, 0, 0, 0, 0}), Saved(empty.table));
    TableRef loaded;
    loaded->AddText(u"dropped by the load");
    EXPECT_EQ(S_OK, LoadFrom(loaded.table, {0x55, 0xAA, 0, 0, 0, 0}));
    EXPECT_FALSE(loaded->GetText(0x84D303E9u).has_value());

    TableRef t;
    const DWORD zeta = t->AddText(u"zeta");
    const DWORD alpha = t->AddText(u"Alpha \u00E9\u6771");
    const DWORD mid = t->AddText(u"mid text!");
    const std::vector<uint8_t> bytes = Saved(t.table);
    // Records in table order (sorted by text), each pointing into the pool
    // of terminated UTF-16LE texts padded to 4 bytes, in insertion order.
    const std::vector<uint8_t> expected =
        Stream(3, {{alpha, 12}, {mid, 32}, {zeta, 0}}, WidePool({u"zeta", u"Alpha \u00E9\u6771", u"mid text!"}));
    EXPECT_EQ(expected, bytes);

    TableRef back;
    EXPECT_EQ(S_OK, LoadFrom(back.table, bytes));
    EXPECT_EQ(u"zeta", back->GetText(zeta).value());
    EXPECT_EQ(u"Alpha \u00E9\u6771", back->GetText(alpha).value());
    EXPECT_EQ(u"mid text!", back->GetText(mid).value());
    // Saved again, the pool follows the record order; the texts stay.
    TableRef again;
    EXPECT_EQ(S_OK, LoadFrom(again.table, Saved(back.table)));
    EXPECT_EQ(u"Alpha \u00E9\u6771", again->GetText(alpha).value());
    EXPECT_EQ(u"mid text!", again->GetText(mid).value());
    EXPECT_EQ(u"zeta", again->GetText(zeta).value());

    // A wrong marker changes nothing; a failed load empties the table.
    EXPECT_EQ(1, LoadFrom(back.table, {0xAA, 0x55, 0, 0, 0, 0}));
    EXPECT_EQ(u"zeta", back->GetText(zeta).value());
    FailingStream failing;
    // Here the read fails before a marker has been seen, and the table keeps its texts.
    EXPECT_EQ(STG_E_READFAULT, back->Serialize(&failing, FALSE, TRUE));
    EXPECT_EQ(STG_E_WRITEFAULT, back->Serialize(&failing, TRUE, TRUE));
    EXPECT_EQ(u"zeta", back->GetText(zeta).value());
}

TEST(ErrorMessage, LoadsTablesWithAnsiTexts)
{
    const UINT acp = GetACP();
    SetProcessACP(1252);
    const std::vector<uint8_t> pool = {'C', 'a', 'f', 0xE9, 0, 0, 0, 0, 'o', 'k', 0, 0};
    TableRef t;
    EXPECT_EQ(S_OK, LoadFrom(t.table, Stream(2, {{0x84D303E9u, 0}, {0x84D303EAu, 8}}, pool), FALSE));
    // The code page belongs to the whole process and is put back before the texts are fetched.
    // They must therefore have been converted during the load.
    SetProcessACP(acp);
    EXPECT_EQ(u"Caf\u00E9", t->GetText(0x84D303E9u).value());
    EXPECT_EQ(u"ok", t->GetText(0x84D303EAu).value());
    // An empty pool gives records without texts.
    TableRef none;
    EXPECT_EQ(S_OK, LoadFrom(none.table, Stream(1, {{0x84D303E9u, 0}}, {})));
    EXPECT_FALSE(none->GetText(0x84D303E9u).has_value());
}

TEST(ErrorMessage, DamagedStreamsAreRefusedAndLeaveTheTableEmpty)
{
    const std::vector<uint8_t> good = WidePool({u"fine"});
    // "fine" takes 10 bytes padded to 12, so offset 12 in the cases below is the first one outside
    // the pool. Removing the last byte leaves a pool shorter than its stated size.
    std::vector<uint8_t> cut = Stream(1, {{0x84D303E9u, 0}}, good);
    cut.pop_back();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // 0x20000000 records of 8 bytes make 2^32, which becomes 0 in 32-bit arithmetic, so a size
    // check done that way would let the count pass. A text of at most 510 characters needs 1022
    // bytes with its terminator, so one record cannot account for 2048.
    const Case kCases[] = {
        {"unterminated text", Stream(1, {{0x84D303E9u, 0}}, {'a', 0, 'b', 0, 'c', 0, 'd', 0})},
        {"offset at the pool end", Stream(1, {{0x84D303E9u, 12}}, good)},
        {"offset beyond the pool", Stream(1, {{0x84D303E9u, 0xFFFFFFF0u}}, good)},
        {"odd offset", Stream(1, {{0x84D303E9u, 1}}, good)},
        {"negative count", Stream(-1, {}, {}, false)},
        {"huge count", Stream(0x7FFFFFFF, {{0x84D303E9u, 0}}, good)},
        {"count beyond the records", Stream(0x20000000, {{0x84D303E9u, 0}}, good)},
        {"pool size beyond what the records can hold", Stream(1, {{0x84D303E9u, 0}}, std::vector<uint8_t>(2048, 'a'))},
        {"stream cut inside the pool", cut},
        {"stream cut inside the records", std::vector<uint8_t>{0x55, 0xAA, 2, 0, 0, 0, 0xE9, 0x03}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TableRef t;
        // This text gets 0x84D303E9, the code the damaged streams use too. The lookup after the
        // load thus shows that neither the old text nor a half-loaded one is left.
        t->AddText(u"before");
        const HRESULT hr = LoadFrom(t.table, c.bytes);
        EXPECT_NE(S_OK, hr);
        EXPECT_FALSE(t->GetText(0x84D303E9u).has_value());
        EXPECT_EQ((std::vector<uint8_t>{0x55, 0xAA, 0, 0, 0, 0}), Saved(t.table));
    }
    // The same unterminated pool read as ANSI text.
    TableRef t;
    EXPECT_EQ(1, LoadFrom(t.table, Stream(1, {{0x84D303E9u, 0}}, {'a', 'b', 'c', 'd'}), FALSE));
}

TEST(ErrorMessage, TextsStayValidWhileAnotherThreadAddsTexts)
{
    TableRef t;
    CLastError holder;
    holder.SetErrorTable(t.table);
    const std::u16string first = u"the first registered text";
    const DWORD code = t->AddText(first.c_str());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Enough texts to move the pool and the records many times.
        for (int i = 0; i < 4000; ++i) t->AddText(WideFromUtf8("text number " + std::to_string(i)).c_str());
        done = true;
    });
    int rounds = 0, wrong = 0;
    // At least 100 rounds run even if the writer finishes first. Mismatches are counted and
    // reported once after the loop.
    while (!done || rounds < 100) {
        const auto text = t->GetText(code);
        if (!text || *text != first) ++wrong;
        WCHAR buffer[64];
        holder.FormatErrorMessage(code, buffer, 64);
        if (first != buffer) ++wrong;
        ++rounds;
    }
    // The writer has to end before the table is released at the end of the scope.
    writer.join();
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(first, t->GetText(code).value());
}
