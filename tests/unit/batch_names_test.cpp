// How pixquill-batch's report lines and JSON write file names.
#include <gtest/gtest.h>

#include <string>

#include "batch/names.h"

// Checks how file names are written for people and for JSON, with tables of names and their exact
// results. Prose leaves a name alone unless it holds a control character; then it is put in shell
// quotes, with the control bytes in $'...' pieces, so a newline cannot forge a report line. JSON
// keeps valid UTF-8 and turns every other byte into a code of its own.
TEST(BatchNames, ProseQuotesOnlyNamesWithControlCharacters) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain.tga", "plain.tga"},
        {"with space's.tga", "with space's.tga"},
        {"caf\xc3\xa9.tga", "caf\xc3\xa9.tga"},
        {"a\nb", "'a'$'\\n''b'"},
        {"x.tga: OK\nbad.tga", "'x.tga: OK'$'\\n''bad.tga'"},
        {"it's\t", "'it'\\''s'$'\\t'"},
        {"\n", "$'\\n'"},
        {std::string("bell\x07\x7f", 6), "'bell'$'\\007\\177'"},
    };
    for (const auto &c : cases) EXPECT_EQ(prose_name(c.name), c.shown) << c.name;
}

// Here a plain name gets quotes too, while one with control characters keeps just the pair that
// prose_name gives it.
TEST(BatchNames, AWordOfItsOwnIsQuotedOnceEitherWay) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain.tga", "'plain.tga'"},
        {"it's.tga", "'it's.tga'"},
        {"a\nb", "'a'$'\\n''b'"},
    };
    for (const auto &c : cases) EXPECT_EQ(prose_name_quoted(c.name), c.shown) << c.name;
}

TEST(BatchNames, JsonKeepsUtf8AndEscapesOtherBytesReversibly) {
    const struct {
        std::string name, json;
        bool escaped;
    } cases[] = {
        {"plain.tga", "\"plain.tga\"", false},
        {"caf\xc3\xa9.tga", "\"caf\xc3\xa9.tga\"", false},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", false},
        {"q\"b\\", "\"q\\\"b\\\\\"", false},
        {"nl\n", "\"nl\\u000a\"", false},
        {"latin-\xe9", "\"latin-\\udce9\"", true},
        {"half-\xe2\x82", "\"half-\\udce2\\udc82\"", true},
        {"overlong-\xc0\xaf", "\"overlong-\\udcc0\\udcaf\"", true},
        {"surrogate-\xed\xa0\x80", "\"surrogate-\\udced\\udca0\\udc80\"", true},
        {"past-\xf4\x90\x80\x80", "\"past-\\udcf4\\udc90\\udc80\\udc80\"", true},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so json_name must write the flag in both
        // cases.
        bool escaped = !c.escaped;
        EXPECT_EQ(json_name(c.name, escaped), c.json) << c.name;
        EXPECT_EQ(escaped, c.escaped) << c.name;
    }
}
