#include "settingsui/VssWriterTree.h"

#include <algorithm>

#include "platform/wstr.h"

const char16_t* const kVssDefaultWriters =
    u"ASR Writer:?|System Writer|Shadow Copy Optimization Writer|Microsoft Writer (Service State):?";

namespace {

constexpr size_t kVssNameChars = 259;
constexpr size_t kVssMaxEntries = 65536;
constexpr size_t kVssMaxItems = 4096;   // in the whole tree

int VssNameCompare(const std::u16string& a, const std::u16string& b)
{
    return WcsNICmp(a.c_str(), b.c_str(), kVssNameChars);
}

// The item of that name, or null.
tagVSS_TREE_ITEM* VssFind(std::vector<tagVSS_TREE_ITEM>& items, const std::u16string& name)
{
    for (tagVSS_TREE_ITEM& item : items)
        if (VssNameCompare(item.name, name) == 0) return &item;
    return nullptr;
}

// A writer's name that would read back as something else.
bool VssWriterNameRefused(const std::u16string& name, int kind)
{
    if (kind != VSS_KIND_WRITER) return false;
    return name.rfind(u"(-)", 0) == 0 || name.rfind(u"(!)", 0) == 0 || name.rfind(u"(?)", 0) == 0 ||
           name.rfind(u"Error=", 0) == 0;
}

// Insert or update; null for an empty or refused name or a full tree
// (count: the tree's items). The mark is set only when reading a saved
// selection.
tagVSS_TREE_ITEM* VssInsertOrUpdate(std::vector<tagVSS_TREE_ITEM>& items, const std::u16string& name, int kind, int mark,
                                    bool setMark, size_t& count)
{
    if (name.empty() || VssWriterNameRefused(name, kind)) return nullptr;
    const std::u16string kept = name.substr(0, kVssNameChars);
    if (tagVSS_TREE_ITEM* found = VssFind(items, kept)) {
        found->name = kept;
        found->kind = kind;
        found->refresh = false;
        if (setMark) found->mark = mark;
        return found;
    }
    if (count >= kVssMaxItems) return nullptr;
    ++count;
    tagVSS_TREE_ITEM item;
    item.name = kept;
    item.kind = kind;
    item.mark = setMark ? mark : VSS_MARK_NONE;
    auto at = std::upper_bound(items.begin(), items.end(), item, [](const tagVSS_TREE_ITEM& a, const tagVSS_TREE_ITEM& b) {
        return VssNameCompare(a.name, b.name) < 0;
    });
    return &*items.insert(at, std::move(item));
}

// A writer's new mark passed to its components.
void VssPassToComponents(tagVSS_TREE_ITEM& writer, int mark)
{
    for (tagVSS_TREE_ITEM& c : writer.components) {
        if (mark == VSS_MARK_INCLUDED) {
            if (c.mark == VSS_MARK_EXCLUDED_GREY) c.mark = VSS_MARK_EXCLUDED;
            else if (c.mark == VSS_MARK_INCLUDED_GREY) c.mark = VSS_MARK_INCLUDED;
        } else if (mark == VSS_MARK_EXCLUDED) {
            c.mark = c.mark == VSS_MARK_INCLUDED ? VSS_MARK_INCLUDED_GREY : VSS_MARK_EXCLUDED_GREY;
        } else if (mark == VSS_MARK_DEFAULT) {
            if (c.mark != VSS_MARK_EXCLUDED && c.mark != VSS_MARK_EXCLUDED_GREY) c.mark = VSS_MARK_DEFAULT;
        }
    }
}

bool VssTakePrefix(std::u16string_view& entry, std::u16string_view prefix)
{
    if (entry.substr(0, prefix.size()) != prefix) return false;
    entry.remove_prefix(prefix.size());
    return true;
}

}   // namespace

void CVssWriterTree::ParseWriterList(const std::u16string& text, int mode)
{
    const bool listing = mode == VSS_PARSE_LISTING;
    const bool saved = mode == VSS_PARSE_SAVED;
    if (listing)
        for (tagVSS_TREE_ITEM& w : m_writers) {
            w.refresh = true;
            for (tagVSS_TREE_ITEM& c : w.components) c.refresh = true;
        }
    // The current writer by name: inserting writers moves the others.
    std::u16string current;
    bool haveWriter = false;
    int writerMark = VSS_MARK_INCLUDED;
    auto writer = [&]() { return haveWriter ? VssFind(m_writers, current) : nullptr; };
    auto setWriter = [&](tagVSS_TREE_ITEM* w, int markWhenNone) {
        haveWriter = w != nullptr;
        current = w ? w->name : std::u16string();
        writerMark = w ? w->mark : markWhenNone;
    };
    size_t count = 0;
    for (const tagVSS_TREE_ITEM& w : m_writers) count += 1 + w.components.size();
    size_t entries = 0;
    size_t start = 0;
    while (start <= text.size() && entries < kVssMaxEntries) {
        size_t end = text.find(u'|', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string_view entry(text.data() + start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        ++entries;
        const bool ofWriter = VssTakePrefix(entry, u"(-)");
        int mark = VSS_MARK_INCLUDED;
        if (VssTakePrefix(entry, u"(!)")) mark = VSS_MARK_EXCLUDED;
        else if (VssTakePrefix(entry, u"(?)")) mark = VSS_MARK_DEFAULT;
        if (entry.substr(0, 6) == u"Error=") {
            if (tagVSS_TREE_ITEM* e = VssInsertOrUpdate(m_writers, std::u16string(entry), VSS_KIND_ERROR, VSS_MARK_ERROR, true, count))
                e->mark = VSS_MARK_ERROR;
            break;
        }
        std::u16string component;
        bool isComponent = false;
        const size_t colon = entry.find(u':');
        if (colon != std::u16string_view::npos) {
            const std::u16string writerName(entry.substr(0, colon));
            tagVSS_TREE_ITEM* w = nullptr;
            if (mode == VSS_PARSE_DEFAULTS) {
                w = VssFind(m_writers, writerName);
                if (w) w->mark = mark;
            } else {
                // A saved selection names its writers on their own first:
                // the writer part of a component entry never changes one.
                const tagVSS_TREE_ITEM* before = VssFind(m_writers, writerName);
                const int keep = before ? before->mark : VSS_MARK_NONE;
                w = VssInsertOrUpdate(m_writers, writerName, VSS_KIND_WRITER, keep, saved, count);
            }
            setWriter(w, mark);
            component = std::u16string(entry.substr(colon + 1));
            isComponent = true;
        } else if (ofWriter) {
            component = std::u16string(entry);
            isComponent = true;
        } else {
            setWriter(nullptr, VSS_MARK_INCLUDED);
        }
        if (isComponent && writerMark != VSS_MARK_INCLUDED) {
            if (mark == VSS_MARK_INCLUDED) mark = VSS_MARK_INCLUDED_GREY;
            else if (mark == VSS_MARK_EXCLUDED) mark = VSS_MARK_EXCLUDED_GREY;
        }
        if (mode != VSS_PARSE_DEFAULTS) {
            if (isComponent) {
                if (tagVSS_TREE_ITEM* w = writer())
                    VssInsertOrUpdate(w->components, component, VSS_KIND_COMPONENT, mark, saved, count);
            } else {
                tagVSS_TREE_ITEM* w = VssInsertOrUpdate(m_writers, std::u16string(entry), VSS_KIND_WRITER, mark, saved, count);
                if (w) setWriter(w, VSS_MARK_EXCLUDED);
                else setWriter(nullptr, VSS_MARK_EXCLUDED);
            }
        } else if (isComponent) {
            tagVSS_TREE_ITEM* w = writer();
            if (w && component == u"?") {
                for (tagVSS_TREE_ITEM& c : w->components) c.mark = VSS_MARK_DEFAULT;
            } else if (w) {
                if (tagVSS_TREE_ITEM* c = VssFind(w->components, component)) c->mark = mark;
            }
        } else {
            tagVSS_TREE_ITEM* w = VssFind(m_writers, std::u16string(entry));
            if (w) {
                w->mark = mark;
                if (mark == VSS_MARK_INCLUDED)
                    for (tagVSS_TREE_ITEM& c : w->components) c.mark = VSS_MARK_INCLUDED;
            }
            setWriter(w, VSS_MARK_EXCLUDED);
        }
    }
    if (listing) {
        m_writers.erase(std::remove_if(m_writers.begin(), m_writers.end(), [](const tagVSS_TREE_ITEM& w) { return w.refresh; }),
                        m_writers.end());
        for (tagVSS_TREE_ITEM& w : m_writers)
            w.components.erase(std::remove_if(w.components.begin(), w.components.end(),
                                              [](const tagVSS_TREE_ITEM& c) { return c.refresh; }),
                               w.components.end());
    }
}

void CVssWriterTree::Click(size_t writer, int component)
{
    if (writer >= m_writers.size()) return;
    tagVSS_TREE_ITEM& w = m_writers[writer];
    if (component >= static_cast<int>(w.components.size())) return;
    tagVSS_TREE_ITEM& item = component < 0 ? w : w.components[static_cast<size_t>(component)];
    int mark = item.mark;
    switch (mark) {
    case VSS_MARK_NONE: mark = VSS_MARK_DEFAULT; break;
    case VSS_MARK_DEFAULT: mark = VSS_MARK_EXCLUDED; break;
    case VSS_MARK_EXCLUDED:
    case VSS_MARK_EXCLUDED_GREY: mark = VSS_MARK_INCLUDED; break;
    case VSS_MARK_INCLUDED:
    case VSS_MARK_INCLUDED_GREY: mark = VSS_MARK_DEFAULT; break;
    default: return;   // an error line
    }
    item.mark = mark;
    if (item.kind == VSS_KIND_WRITER) {
        VssPassToComponents(item, mark);
    } else if (item.kind == VSS_KIND_COMPONENT && mark == VSS_MARK_INCLUDED) {
        if (w.mark != VSS_MARK_INCLUDED) w.mark = VSS_MARK_INCLUDED;
        VssPassToComponents(w, VSS_MARK_INCLUDED);
    }
}

std::u16string CVssWriterTree::SaveText() const
{
    std::u16string out;
    for (const tagVSS_TREE_ITEM& w : m_writers) {
        if (w.kind != VSS_KIND_WRITER) continue;
        if (w.mark == VSS_MARK_INCLUDED) {
            out += w.name + u"|";
            for (const tagVSS_TREE_ITEM& c : w.components) {
                if (c.mark == VSS_MARK_INCLUDED) out += w.name + u":" + c.name + u"|";
                else if (c.mark == VSS_MARK_EXCLUDED || c.mark == VSS_MARK_EXCLUDED_GREY)
                    out += u"(!)" + w.name + u":" + c.name + u"|";
                else if (c.mark == VSS_MARK_DEFAULT) out += u"(?)" + w.name + u":" + c.name + u"|";
            }
        } else if (w.mark == VSS_MARK_EXCLUDED) {
            out += u"(!)" + w.name + u"|";
        } else if (w.mark == VSS_MARK_DEFAULT) {
            out += u"(?)" + w.name + u"|";
        }
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::u16string CVssWriterTree::Listing() const
{
    std::u16string out;
    for (const tagVSS_TREE_ITEM& w : m_writers) {
        out += w.name + u"\r\n";
        for (const tagVSS_TREE_ITEM& c : w.components) out += u"  -" + c.name + u"\r\n";
    }
    return out;
}
