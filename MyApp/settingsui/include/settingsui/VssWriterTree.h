// The writers and components of a snapshot as the Volume Shadow Copy page
// shows them: a two-level tree with a mark per item, read from writer
// selection texts ('|'-separated: 'W', '(!)W', '(?)W', 'W:C', '(-)C',
// 'W:?', "Error=..."), changed by clicks, and written back as the task's
// selection text. The page shows this tree in its tree control.
#pragma once

#include <string>
#include <vector>

enum : int {
    VSS_MARK_NONE = 0,
    VSS_MARK_EXCLUDED = 1,
    VSS_MARK_INCLUDED = 2,
    VSS_MARK_EXCLUDED_GREY = 3,   // excluded, its writer not included
    VSS_MARK_INCLUDED_GREY = 4,   // included, its writer not included
    VSS_MARK_DEFAULT = 5,
    VSS_MARK_ERROR = 6,
};
enum : int { VSS_KIND_WRITER = 0, VSS_KIND_COMPONENT = 1, VSS_KIND_ERROR = 2 };
enum : int { VSS_PARSE_SAVED = 1, VSS_PARSE_LISTING = 2, VSS_PARSE_DEFAULTS = 3 };

extern const char16_t* const kVssDefaultWriters;

struct tagVSS_TREE_ITEM {
    std::u16string name;
    int kind = VSS_KIND_WRITER;
    int mark = VSS_MARK_NONE;
    bool refresh = false;   // not yet seen in the listing being read
    std::vector<tagVSS_TREE_ITEM> components;
};

class CVssWriterTree {
public:
    // Texts of any length and content are read; entries and names are cut
    // to what the tree keeps (at most 4096 entries, names of 259).
    void ParseWriterList(const std::u16string& text, int mode);
    // A click on an item's mark (component < 0: the writer itself).
    void Click(size_t writer, int component);
    std::u16string SaveText() const;
    // Names and their components' names ("  -" before them), CR LF each.
    std::u16string Listing() const;
    std::vector<tagVSS_TREE_ITEM>& Writers() { return m_writers; }
    const std::vector<tagVSS_TREE_ITEM>& Writers() const { return m_writers; }

private:
    std::vector<tagVSS_TREE_ITEM> m_writers;   // sorted by name, letter case ignored
};
