// The one reader of JSON answers: objects taken, anything else refused,
// a hostile nesting refused as a damaged answer instead of thrown through.
#include <gtest/gtest.h>

#include <string>

#include "net/HttpRequest.h"
#include "net/JsonAnswer.h"

namespace {

std::string Nested(int depth) { return "{\"error\": " + std::string(depth, '[') + std::string(depth, ']') + "}"; }

}   // namespace

TEST(JsonAnswerTest, ObjectsAreTakenAndEverythingElseIsADamagedAnswer)
{
    Json::Value root;
    const std::string good = R"({"a": [1, {"b": "c"}]})";
    ASSERT_TRUE(ParseJsonObject(good.data(), good.size(), root));
    EXPECT_EQ("c", root["a"][1]["b"].asString());
    const std::string refused[] = {"", "[1, 2]", "\"text\"", "{\"a\": ", "<html>busy</html>", Nested(5000)};
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        root = Json::Value("left over");
        EXPECT_FALSE(ParseJsonObject(text.data(), text.size(), root));
        EXPECT_TRUE(root.isNull());
    }
    const std::string fair = Nested(500);
    EXPECT_TRUE(ParseJsonObject(fair.data(), fair.size(), root));
}

TEST(JsonAnswerTest, AnErrorDocumentNestedTooDeepGivesNoText)
{
    const std::string deep = Nested(5000);
    std::string text = "kept?";
    EXPECT_EQ(ErrorDocumentResult::None, ReadErrorDocument(deep.data(), deep.size(), text));
}
