// Dialog templates come from language modules, files from outside the
// program: reading one must fail cleanly on any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dlgtemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so reading one byte past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    tvx_ui::CDlgTemplate t;
    std::string error;
    if (tvx_ui::ParseDialogTemplate(copy.data(), copy.size(), t, error)) {
        size_t total = 0;
        for (const auto& item : t.items) total += item.creationData.size() + item.title.name.size();
        (void)total;
    }
    return 0;
}
