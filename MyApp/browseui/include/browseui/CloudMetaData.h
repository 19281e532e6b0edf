// The editor of the custom metadata an object-storage side puts on every
// file it uploads: one "name:value" entry a line. OK checks each line and
// stores the entries normalised; a faulty line gets a placeholder at the
// fault and the dialog stays open.
#pragma once

#include <string>

#include "platform/afxdlgs.h"

struct tagCLOUD_METADATA_CHECK {
    bool ok = false;
    // ok: the normalised text; else the box's text with the placeholder
    // (":", "name" or "value") inserted at the fault.
    std::u16string text;
    size_t caret = 0;    // where the placeholder starts
    size_t length = 0;   // its length
};
// Entries are name, ':' and value with no blank after the separator ('='
// counts as one); a line break after an entry becomes CR LF; blank lines
// and leading spaces, CR and LF vanish. Text of nothing but those is
// empty metadata.
tagCLOUD_METADATA_CHECK CheckCloudMetadata(const std::u16string& text);

class CDlgCloudMetaData : public CDialog {
public:
    explicit CDlgCloudMetaData(CWnd* parent);
    BOOL OnInitDialog() override;
    void OnOK() override;

    std::u16string m_metadata;
};
