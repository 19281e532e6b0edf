// An HTML document written through a CLog (usually in plain mode): head,
// paragraphs, a table of rows with optionally coloured cells, the end.
//
// Texts given to the writers are text, not markup: '&', '<', '>' and the
// quotes are written as references, so file names and messages cannot
// change the document. Markup goes through WriteHtml and the tag writers.
// A colour is a Windows colour value (red in the lowest byte, then green,
// then blue), written "#RRGGBB"; kNoColour writes no font element.
#pragma once

#include "engine/Log.h"

class CLogHtml : public CLog {
public:
    static constexpr DWORD kNoColour = 0xFFFFFFFFu;

    // Each writer returns the bytes it wrote.
    int WriteHead(LPCWSTR generator, LPCWSTR title);
    int WriteParagraph(LPCWSTR text, DWORD colour);
    // The markup unchanged, no line end.
    int WriteHtml(LPCWSTR markup);
    // <name> or <name attributes>, no line end; both are markup.
    int OpenTag(LPCWSTR name, LPCWSTR attributes);
    int CloseTag(LPCWSTR name);
    int BeginTable();
    int EndTable();
    // Without colour all cells on one line; with a colour one cell a line.
    int WriteRow(int count, const LPCWSTR* texts, DWORD colour);
    int WriteRow(LPCWSTR t1, LPCWSTR t2, LPCWSTR t3, LPCWSTR t4, LPCWSTR t5, DWORD colour);
    int WriteRow(LPCWSTR t1, LPCWSTR t2, LPCWSTR t3, LPCWSTR t4, LPCWSTR t5, LPCWSTR t6, DWORD colour);
    // String resources of the active resource module (at most 255
    // characters each) as one row; 0 for a count below 1.
    int WriteResourceRow(int count, const UINT* ids, DWORD colour);
    int WriteResourceRow(UINT id1, UINT id2, UINT id3, UINT id4, UINT id5, DWORD colour);
    int WriteResourceRow(UINT id1, UINT id2, UINT id3, UINT id4, UINT id5, UINT id6, DWORD colour);
    int WriteFooter();

private:
    int WriteEscaped(LPCWSTR text);
    int WriteFontStart(DWORD colour);
};
