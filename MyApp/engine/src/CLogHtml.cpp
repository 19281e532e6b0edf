#include "engine/LogHtml.h"

#include <cstdio>
#include <vector>

#include "foundation/XmlEntities.h"
#include "platform/resources.h"

int CLogHtml::WriteEscaped(LPCWSTR text)
{
    if (!text || !text[0]) return 0;
    EntityBuf buffer;
    EntityBufInit(&buffer, 0, ENTITY_XML);
    const WCHAR* escaped = EntityBufEncode(&buffer, text, 0);
    // Without memory for the references nothing of the text is written,
    // rather than the text unescaped.
    const int n = escaped ? WriteText(escaped, FALSE, FALSE) : 0;
    EntityBufFree(&buffer);
    return n;
}

int CLogHtml::WriteFontStart(DWORD colour)
{
    char tag[40];
    std::snprintf(tag, sizeof tag, "<font color=\"#%02X%02X%02X\">", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    return WriteLogLine(tag, FALSE, FALSE);
}

int CLogHtml::WriteHead(LPCWSTR generator, LPCWSTR title)
{
    int n = WriteLogLine("<html>\r\n<head>", TRUE, FALSE);
    n += WriteLogLine("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", TRUE, FALSE);
    n += WriteLogLine("<meta name=\"GENERATOR\" content=\"", FALSE, FALSE);
    n += WriteEscaped(generator);
    n += WriteLogLine("\">", TRUE, FALSE);
    n += WriteLogLine("<title>", FALSE, FALSE);
    n += WriteEscaped(title);
    n += WriteLogLine("</title>", TRUE, FALSE);
    n += WriteLogLine("</head>\r\n<body>", TRUE, FALSE);
    return n;
}

int CLogHtml::WriteParagraph(LPCWSTR text, DWORD colour)
{
    int n = WriteLogLine("<p>", FALSE, FALSE);
    if (colour != kNoColour) n += WriteFontStart(colour);
    n += WriteEscaped(text);
    if (colour != kNoColour) n += WriteLogLine("</font>", FALSE, FALSE);
    n += WriteLogLine("</p>", TRUE, FALSE);
    return n;
}

int CLogHtml::WriteHtml(LPCWSTR markup)
{
    return markup ? WriteText(markup, FALSE, FALSE) : 0;
}

int CLogHtml::OpenTag(LPCWSTR name, LPCWSTR attributes)
{
    int n = WriteLogLine("<", FALSE, FALSE);
    n += WriteText(name, FALSE, FALSE);
    if (attributes && attributes[0]) {
        n += WriteLogLine(" ", FALSE, FALSE);
        n += WriteText(attributes, FALSE, FALSE);
    }
    n += WriteLogLine(">", FALSE, FALSE);
    return n;
}

int CLogHtml::CloseTag(LPCWSTR name)
{
    int n = WriteLogLine("</", FALSE, FALSE);
    n += WriteText(name, FALSE, FALSE);
    n += WriteLogLine(">", TRUE, FALSE);
    return n;
}

int CLogHtml::BeginTable()
{
    return WriteLogLine("<div align=\"left\">\r\n<table border=\"1\">", TRUE, FALSE);
}

int CLogHtml::EndTable()
{
    return WriteLogLine("</table>\r\n</div>", TRUE, FALSE);
}

int CLogHtml::WriteRow(int count, const LPCWSTR* texts, DWORD colour)
{
    if (count < 1 || !texts) return 0;
    int n = WriteLogLine("<tr>", FALSE, FALSE);
    for (int i = 0; i < count; ++i) {
        n += WriteLogLine("<td>", FALSE, FALSE);
        if (colour != kNoColour) n += WriteFontStart(colour);
        n += WriteEscaped(texts[i]);
        if (colour != kNoColour) {
            n += WriteLogLine("</font></td>", TRUE, FALSE);
        } else {
            n += WriteLogLine("</td>", FALSE, FALSE);
        }
    }
    n += WriteLogLine("</tr>", TRUE, FALSE);
    return n;
}

int CLogHtml::WriteRow(LPCWSTR t1, LPCWSTR t2, LPCWSTR t3, LPCWSTR t4, LPCWSTR t5, DWORD colour)
{
    const LPCWSTR texts[] = {t1, t2, t3, t4, t5};
    return WriteRow(5, texts, colour);
}

int CLogHtml::WriteRow(LPCWSTR t1, LPCWSTR t2, LPCWSTR t3, LPCWSTR t4, LPCWSTR t5, LPCWSTR t6, DWORD colour)
{
    const LPCWSTR texts[] = {t1, t2, t3, t4, t5, t6};
    return WriteRow(6, texts, colour);
}

int CLogHtml::WriteResourceRow(int count, const UINT* ids, DWORD colour)
{
    if (count < 1 || !ids) return 0;
    constexpr int kChars = 256;
    std::vector<WCHAR> storage(static_cast<size_t>(count) * kChars);
    std::vector<LPCWSTR> texts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        WCHAR* text = storage.data() + static_cast<size_t>(i) * kChars;
        AfxLoadString(ids[i], text, kChars);
        texts[static_cast<size_t>(i)] = text;
    }
    return WriteRow(count, texts.data(), colour);
}

int CLogHtml::WriteResourceRow(UINT id1, UINT id2, UINT id3, UINT id4, UINT id5, DWORD colour)
{
    const UINT ids[] = {id1, id2, id3, id4, id5};
    return WriteResourceRow(5, ids, colour);
}

int CLogHtml::WriteResourceRow(UINT id1, UINT id2, UINT id3, UINT id4, UINT id5, UINT id6, DWORD colour)
{
    const UINT ids[] = {id1, id2, id3, id4, id5, id6};
    return WriteResourceRow(6, ids, colour);
}

int CLogHtml::WriteFooter()
{
    return WriteLogLine("</body>\r\n</html>", TRUE, FALSE);
}
