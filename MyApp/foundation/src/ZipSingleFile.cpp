#include "foundation/MiscHelpers.h"

#include <zip.h>

#include <string>

#include "platform/codepage.h"
#include "platform/wstr.h"

bool ZipSingleFile(LPCWSTR archivePath, LPCWSTR filePath)
{
    if (!archivePath || !filePath || !*filePath) return false;
    const std::string archive = Utf8FromWide(archivePath);
    const std::string file = Utf8FromWide(filePath);
    LPCWSTR name = filePath;
    for (LPCWSTR p = filePath; *p; ++p)
        if (*p == u'\\' || *p == u'/') name = p + 1;
    if (!*name) return false;

    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) return false;
    zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
    bool added = source && zip_file_add(zip, Utf8FromWide(name).c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
    if (source && !added) zip_source_free(source);
    if (!added) {
        zip_discard(zip);
        return false;
    }
    if (zip_close(zip) == 0) return true;
    zip_discard(zip);   // a failed close leaves the archive open
    return false;
}
