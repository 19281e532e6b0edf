#include <string>

#include "foundation/Xml.h"

void CXmlError::Reset()
{
    errors.RemoveAll();
    line = 1;
}

void CXmlError::AddError(int code) { errors.Add(tagXML_PARSER_ERROR{line, code}); }

void CXmlError::FormatErrors(CWString& out) const
{
    out.SetText(u"");
    if (errors.GetCount() == 0) return;
    std::u16string text = u"Error Line:";
    for (int i = 0; i < errors.GetCount(); ++i) {
        if (i > 0) {
            text += u',';
            if (i % 10 == 0) text += u"\r\n";
        }
        for (char c : std::to_string(errors.GetAt(i).line)) text += static_cast<char16_t>(c);
    }
    out.SetText(text.c_str(), static_cast<int>(text.size()));
}
