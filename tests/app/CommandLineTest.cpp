/*
 * Feeds argument lists to ParseCommandLineArgs and compares the returned options with hand-written
 * expectations, row by row from a table and once more for a file value of over 300 characters. The
 * first list element stands in the program name's place and is expected to be skipped, so a list
 * that begins with -file yields no file.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

// One argument list and its expected result. A later repeat wins, so -port 1 -port 2 gives 2; 12ab
// gives 12 and abc gives 0. A port alone does not make `node` true: -port 5000 expects false,
// while five arguments with a port expect true, even with no protocol.
struct Case {
    std::vector<std::string> args;
    std::string file;
    int port;
    bool datagram;
    bool node;
};

// clang-format off
const Case kCases[] = {
    {{"strevane", "-PORT", "5000", "-Protocol", "udp"},            "",          5000, true,  true},
    {{"strevane", "-port", "5000", "-protocol", "tcp"},            "",          5000, false, true},
    {{"strevane", "-port", "5000"},                                "",          5000, false, false},
    {{"strevane", "-file", "a/b.field"},                           "a/b.field", 0,    false, false},
    {{"strevane", "-port", "5000", "-protocol", "U", "-port", "6000"}, "",      6000, true,  false},
    {{"strevane", "-port", "1", "-port", "2"},                     "",          2,    false, true},
    {{"strevane", "-windowed", "-FILE", "x.field", "-width:640"},  "x.field",   0,    false, false},
    {{"strevane", "-port", "12ab"},                                "",          12,   false, false},
    {{"strevane", "-port", "abc"},                                 "",          0,    false, false},
    {{"strevane", "-file"},                                        "",          0,    false, false},
    {{"strevane", "-file", "one.field", "-file", "two.field"},     "two.field", 0,    false, false},
    {{"strevane", "file", "x.field"},                              "",          0,    false, false},
    {{"-file", "x.field"},                                         "",          0,    false, false},
};
// clang-format on

TEST(CommandLineTest, OptionsTable) {
    for (const Case& c : kCases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        // Names the failing row, since the whole table runs through the same expectations.
        SCOPED_TRACE(joined);
        const CommandLineOptions o = ParseCommandLineArgs(c.args);
        EXPECT_EQ(o.file, c.file);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.datagram, c.datagram);
        EXPECT_EQ(o.IsClusterNode(), c.node);
    }
}

TEST(CommandLineTest, LongFileValueIsKeptWhole) {
    const std::string path(300, 'p');
    EXPECT_EQ(ParseCommandLineArgs({"strevane", "-file", path + ".field"}).file, path + ".field");
}

} // namespace
