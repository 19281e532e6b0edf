/*
 * Feeds XML text through a CIoStreamAutoContract into CXmlTag::Parse and checks the result code,
 * the tree and the callbacks. ParseText writes the whole document and its end mark before it
 * parses, so the parser finds its input complete. The last test instead writes from a second
 * thread while the main one parses. Matches are gathered by OnResponse in a Seen, handed over as
 * the callback's context.
 */
#include "foundation/XmlStream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/IoStream.h"

using XMLS::CXmlTag;

namespace {

// The names are separated by NULs, and the literal's own terminator closes the list. They run from
// the element outwards: a response counts when it stands inside a multistatus, whatever the
// prefix.
const char kFilter[] = "response\0multistatus\0";

struct Seen {
    std::vector<std::string> hrefs;
};

void OnResponse(void* context, CXmlTag* e)
{
    CXmlTag* href = e->FindElement("href", 0, true);
    // A response without an href still adds an entry, so the size of hrefs equals the number of
    // calls.
    static_cast<Seen*>(context)->hrefs.push_back(href ? href->text : "?");
}

int ParseText(const std::string& doc, CXmlTag& root, Seen* seen = nullptr)
{
    CIoStreamAutoContract s;
    // An empty document skips this write, because a write of length zero is the end mark, which
    // follows below.
    if (!doc.empty()) s.Write(doc.data(), static_cast<uint32_t>(doc.size()), nullptr);
    s.Write(nullptr, 0, nullptr);
    return root.Parse(s, seen ? kFilter : nullptr, seen ? OnResponse : nullptr, seen);
}

struct Case {
    const char* doc;
    int result;
    int matches;
};

TEST(XmlStream, ParserTable)
{
    // In these rows 0 is a parse that ended normally, even without markup, 1 a wrong structure and
    // 3 a stream that ended too soon.
    const Case cases[] = {
        {"<a/>", 0, 0},
        {"<a></a>", 0, 0},
        {"<a><b></c></a>", 1, 0},                                        // mismatched end tag
        {"<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href></D:response></D:multistatus>", 0, 1},
        {"<D:other><D:response><D:href>/x</D:href></D:response></D:other>", 0, 0},  // outside multistatus
        {"<multistatus><!-- <response> --><response/></multistatus>", 0, 1},     // comment skipped
        {"<multistatus><response><href>/a", 3, 0},                      // cut stream
        {"<multistatus><response", 3, 0},
        {"<a x='1", 3, 0},
        {"", 3, 0},                                                    // nothing ever arrived
        {"no markup", 0, 0},
    };
    for (const auto& c : cases) {
        CXmlTag root;
        Seen seen;
        EXPECT_EQ(ParseText(c.doc, root, &seen), c.result) << c.doc;
        EXPECT_EQ(static_cast<int>(seen.hrefs.size()), c.matches) << c.doc;
    }
}

TEST(XmlStream, AttributesEntitiesAndText)
{
    CXmlTag root;
    ASSERT_EQ(ParseText("<a flag one=\"x&amp;y\" two='say \"hi' three=bare>  text  </a>", root), 0);
    EXPECT_EQ(root.name, "a");
    EXPECT_EQ(root.text, "text");
    ASSERT_NE(root.FindAttribute("FLAG"), nullptr);
    EXPECT_FALSE(root.FindAttribute("flag")->hasValue);
    EXPECT_EQ(root.FindAttribute("one")->value, "x&amp;y");   // kept verbatim
    EXPECT_EQ(root.FindAttribute("two")->value, "say \"hi");  // quotes per value
    EXPECT_EQ(root.FindAttribute("three")->value, "bare");
}

TEST(XmlStream, DeclarationChildTextAndPaths)
{
    CIoStreamAutoContract s;
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r><a>1</a><a>2</a> tail </r>";
    s.Write(doc.data(), static_cast<uint32_t>(doc.size()), nullptr);
    s.Write(nullptr, 0, nullptr);
    CXmlTag decl, root;
    ASSERT_EQ(decl.Parse(s), 0);
    EXPECT_EQ(decl.name, "?xml");
    EXPECT_EQ(decl.FindAttribute("encoding")->value, "utf-8");
    ASSERT_EQ(root.Parse(s), 0);
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_FALSE(root.children[2]->hasName);
    EXPECT_EQ(root.children[2]->text, "tail");
    // The number after the bar is a zero-based index among the children of that name, so a|1 is
    // the second a. An empty path gives the tag itself.
    EXPECT_EQ(root.FindPath("/a|1")->text, "2");
    EXPECT_EQ(root.FindPath("")->name, "r");
    EXPECT_EQ(root.FindPath("a/b"), nullptr);
}

TEST(XmlStream, DeepNestingIsAClearError)
{
    std::string doc;
    // None of these tags is closed, yet the result is 1 and not the 3 of a cut stream: the depth
    // limit stops the parse before the input runs out.
    for (int i = 0; i < 100000; ++i) doc += "<a>";
    CXmlTag root;
    EXPECT_EQ(ParseText(doc, root), 1);
    std::string ok;
    for (int i = 0; i < 60; ++i) ok += "<a>";
    for (int i = 0; i < 60; ++i) ok += "</a>";
    EXPECT_EQ(ParseText(ok, root), 0);
}

TEST(XmlStream, CallbackFiresWhileTheStreamArrives)
{
    CIoStreamAutoContract s;
    std::string doc = "<D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 0; i < 50; ++i) doc += "<D:response><D:href>/f" + std::to_string(i) + "</D:href></D:response>\n";
    doc += "</D:multistatus>";
    // The producer holds back the last element until the first was handed
    // over (or a generous time passed), so a parser that waits for the whole
    // stream is caught however the threads are scheduled.
    const size_t holdAt = doc.rfind("<D:response>");
    std::atomic<bool> done{false}, firstSeen{false};
    std::thread producer([&] {
        // Write sizes run from 1 to 64 and start again, so the cuts fall at changing places inside
        // tags and text.
        for (size_t at = 0, n = 1; at < doc.size(); at += n, n = n % 64 + 1) {
            n = std::min(n, doc.size() - at);
            // Shortens this write to end exactly at holdAt; otherwise the equality test below
            // could be stepped over and the pause missed.
            if (at < holdAt && at + n > holdAt) n = holdAt - at;
            s.Write(doc.data() + at, static_cast<uint32_t>(n), nullptr);
            if (at + n == holdAt) {
                for (int i = 0; i < 2000 && !firstSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        done = true;
        s.Write(nullptr, 0, nullptr);
    });
    struct Ctx {
        Seen seen;
        std::atomic<bool>* done;
        std::atomic<bool>* firstSeen;
        bool firstEarly = false;
    } ctx{{}, &done, &firstSeen};
    CXmlTag root;
    int r = root.Parse(s, kFilter, [](void* c, CXmlTag* e) {
        auto* x = static_cast<Ctx*>(c);
        // Must come before OnResponse adds its entry, since the empty list marks the first call.
        if (x->seen.hrefs.empty()) {
            x->firstEarly = !x->done->load();
            *x->firstSeen = true;
        }
        OnResponse(&x->seen, e);
    }, &ctx);
    // The thread uses this test's locals by reference, and destroying a joinable std::thread ends
    // the process, so the join precedes the assertion that can return.
    producer.join();
    EXPECT_EQ(r, 0);
    ASSERT_EQ(ctx.seen.hrefs.size(), 50u);
    EXPECT_EQ(ctx.seen.hrefs[49], "/f49");
    EXPECT_TRUE(ctx.firstEarly);
}

}  // namespace
