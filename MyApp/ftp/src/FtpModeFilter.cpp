#include "ftp/FtpModeFilter.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"

namespace nsFTP {

int CFTPModeFilter::Load(int mode, const WCHAR* asciiTypes)
{
    m_mode = mode;
    const int r = m_ascii.Parse(asciiTypes);
    if (!r) m_ascii.Clear();
    if (mode == 2 && !m_binary.IsLoaded())
        m_binary.Parse(u"*.exe;*.dll;*.svg;*.jpg;*.gif;*.png;*.bmp;*.ico;*.mp3;*.wav;*.mpeg;*.mp4;*.doc;*.xls;*.ppt;"
                       u"*.docx;*.xlsx;*.pptx;*.pdf;*.zip");
    return r;
}

int CFTPModeFilter::UseBinary(const WCHAR* path) const
{
    if (m_mode == 1) return 1;
    if (m_mode == 0) return 0;
    if (m_mode >= 3 || m_mode < 0) return m_mode;
    const WCHAR* separator = path ? FindLastPathSeparator(path) : nullptr;
    if (!separator) return 2;
    if (!m_ascii.IsLoaded() || !m_ascii.IsMatch(separator + 1)) return 1;
    int answer = 0;
    if (!m_binary.IsLoaded() || m_binary.IsMatch(separator + 1)) answer = 1;
    if (!IsTextFile(path)) answer = 1;
    return answer;
}

}   // namespace nsFTP
