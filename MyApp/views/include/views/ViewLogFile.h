// The service log viewer: a resizable dialog (template 548) with the path
// and the text of the service's "service.log"; Refresh makes the service
// write out its log first.
#pragma once

#include <string>
#include <string_view>

#include "platform/afxdlgs.h"

// The text of a log file's bytes: UTF-8 after its byte-order mark, UTF-16LE
// after FF FE or when the NUL bytes say so, else the ANSI code page.
std::u16string DecodeLogText(std::string_view bytes);

class CDlgViewLogFile : public CDialog {
public:
    explicit CDlgViewLogFile(HWND parent, std::u16string path = {});
    BOOL OnInitDialog() override;
    void OnRefresh();
    // Reads the file into the text box; a missing, locked or empty file
    // leaves the box as it was. True when the text was replaced.
    bool LoadLogText();

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void Layout(int width, int height);
    std::u16string m_path;
    int m_dpiX = 96, m_dpiY = 96;
};

// Runs the viewer modally on the service's log (command 1091).
void ShowServiceLogViewer(HWND parent);
