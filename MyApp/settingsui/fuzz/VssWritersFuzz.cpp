// Writer selection texts come from the task file and the snapshot helper:
// any UTF-16 text is read in each mode, clicked through and saved without
// a crash, and what is saved reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settingsui/VssWriterTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CVssWriterTree tree;
    tree.ParseWriterList(text, VSS_PARSE_SAVED);
    tree.ParseWriterList(text, VSS_PARSE_LISTING);
    tree.ParseWriterList(text, VSS_PARSE_DEFAULTS);
    for (size_t w = 0; w < tree.Writers().size() && w < 64; ++w) {
        tree.Click(w, -1);
        if (!tree.Writers()[w].components.empty()) tree.Click(w, 0);
    }
    const std::u16string saved = tree.SaveText();
    (void)tree.Listing();
    CVssWriterTree again;
    again.ParseWriterList(saved, VSS_PARSE_SAVED);
    if (again.SaveText() != saved) __builtin_trap();
    return 0;
}
