/*
 * Checks how the text of an image sequence list becomes pairs of image paths, and the helpers that
 * unquote a project path and number the saved files. A table of list texts runs through one
 * parameterised test, which expects either the exact joined paths or a refusal with a fitting
 * reason and an untouched output table. Separate tests probe the length and count limits close to
 * their edges. The lists are passed as strings, so no test writes a file.
 */
#include "projects/SeqFile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One row of the table. An empty `expected` doubles as the mark for a refusal, so a row cannot ask
// for a successful parse without pairs.
struct SeqCase {
    const char* name;
    const char* text;
    const char* listPath;
    std::vector<SeqImagePair> expected; // empty: refused
    // Part of the message a refusal must contain. The empty default is found in every string, so a
    // refusal row has to set it to check anything.
    const char* reasonPart = "";
};

// A first line that starts with a positive number is the pair count, and words after it are
// ignored; otherwise it is already the folder, as with "0" and "-3". A relative folder is joined
// to the folder of the list, and a backslash goes before the name unless the folder ends in a
// separator. Names are split at blanks and line ends alike. With a count of 2, four names are
// needed, so "a b c" is refused with "only 3".
const SeqCase kCases[] = {
    {"CountForm", "2\nimg\np0.png p1.png\np2.png p3.png\n", "/runs/a.seq",
     {{"/runs/img\\p0.png", "/runs/img\\p1.png"}, {"/runs/img\\p2.png", "/runs/img\\p3.png"}}},
    {"ListForm", "img\np0.png p1.png\np2.png p3.png\n\n\n", "/runs/a.seq",
     {{"/runs/img\\p0.png", "/runs/img\\p1.png"}, {"/runs/img\\p2.png", "/runs/img\\p3.png"}}},
    {"ZeroIsListForm", "0\na b\n", "/r/l.seq", {{"/r/0\\a", "/r/0\\b"}}},
    {"FolderWithBackslash", "1\nimg\\\na b", "/r/l.seq", {{"/r/img\\a", "/r/img\\b"}}},
    {"FolderWithSlash", "1\nimg/\na b", "/r/l.seq", {{"/r/img/a", "/r/img/b"}}},
    {"ParentFolder", "1\n..\\data\na b", "/r/x/l.seq", {{"/r/x/..\\data\\a", "/r/x/..\\data\\b"}}},
    {"AbsoluteSlash", "1\n/abs\na b", "/r/l.seq", {{"/abs\\a", "/abs\\b"}}},
    {"AbsoluteDrive", "1\nD:\\data\na b", "/r/l.seq", {{"D:\\data\\a", "D:\\data\\b"}}},
    {"ListPathWithBackslashes", "1\nimg\na b", "C:\\runs\\l.seq",
     {{"C:\\runs\\img\\a", "C:\\runs\\img\\b"}}},
    {"ListPathWithoutFolder", "1\nimg\na b", "l.seq", {{"img\\a", "img\\b"}}},
    {"NamesAcrossLines", "  2 pairs follow\n\n\n   img\na\nb c\n\n d", "/r/l.seq",
     {{"/r/img\\a", "/r/img\\b"}, {"/r/img\\c", "/r/img\\d"}}},
    {"CrLfLines", "1\r\nimg\r\na b\r\n", "/r/l.seq", {{"/r/img\\a", "/r/img\\b"}}},
    {"CountLikeFolderIsCount", "2009\\\na b\n", "/r/l.seq", {}, "cannot hold"},
    {"MissingNames", "2\nimg\na b c\n", "/r/l.seq", {}, "only 3"},
    {"OddListForm", "img\na b c\n", "/r/l.seq", {}, "odd"},
    {"EmptyList", "img\n\n", "/r/l.seq", {}, "no image pair"},
    {"EmptyFile", "", "/r/l.seq", {}, "no image pair"},
    {"NegativeCountIsListForm", "-3\n", "/r/l.seq", {}, "no image pair"},
    {"CountAboveLimit", "100001\nimg\n", "/r/l.seq", {}, "at most 100000"},
    {"HugeCount", "99999999999999999999\nimg\n", "/r/l.seq", {}, "at most"},
};

class SeqParse : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SeqParse, ReadsOrRefuses) {
    const SeqCase& c = GetParam();
    // Starts with a marker pair, so the test can tell a refused parse that left the table alone
    // from one that cleared or filled it; a successful parse must replace it.
    std::vector<SeqImagePair> pairs = {{"old0", "old1"}};
    std::string reason;
    const bool ok = ParseSeqList(c.text, c.listPath, &pairs, &reason);
    if (c.expected.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        // Nothing half-loaded: the caller's table is untouched.
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].image0, "old0");
        return;
    }
    ASSERT_TRUE(ok) << reason;
    ASSERT_EQ(pairs.size(), c.expected.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].image0, c.expected[i].image0) << i;
        EXPECT_EQ(pairs[i].image1, c.expected[i].image1) << i;
    }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SeqParse, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(SeqParseLimits, LongLinesNamesAndPathsAreRefusedNotCut) {
    std::vector<SeqImagePair> pairs;
    std::string reason;
    // Joined to "/r/img\\" this name gives 7 + 255 = 262 characters, too long for an image path.
    const std::string name255(255, 'n');
    // A 255-character line is fine; the path built from it is not.
    EXPECT_FALSE(ParseSeqList("1\nimg\n" + name255 + "\nb\n", "/r/l.seq", &pairs, &reason));
    EXPECT_NE(reason.find("image path"), std::string::npos) << reason;
    EXPECT_FALSE(ParseSeqList("1\nimg\n" + name255 + "x b\n", "/r/l.seq", &pairs, &reason));
    EXPECT_NE(reason.find("Line 3"), std::string::npos) << reason;
    EXPECT_FALSE(ParseSeqList("1\nimg\na b\n", "/" + std::string(300, 'p') + ".seq", &pairs, &reason));
    // None of the three refusals above may have added a pair.
    EXPECT_TRUE(pairs.empty());
    // At the limit exactly: a path of 255 characters is kept whole.
    const std::string name = std::string(255 - 7, 'q'); // "/r/img\\" is 7 characters
    ASSERT_TRUE(ParseSeqList("1\nimg\n" + name + " b\n", "/r/l.seq", &pairs, &reason)) << reason;
    EXPECT_EQ(pairs[0].image0.size(), 255u);
}

TEST(SeqParseLimits, ListFormOfManyPairsAndTheCountCeiling) {
    std::string text = "img\n";
    for (int i = 0; i < 1000; ++i) {
        text += "a" + std::to_string(i) + " b" + std::to_string(i) + "\n";
    }
    std::vector<SeqImagePair> pairs;
    std::string reason;
    ASSERT_TRUE(ParseSeqList(text, "/r/l.seq", &pairs, &reason)) << reason;
    ASSERT_EQ(pairs.size(), 1000u);
    // The last pair of the list form, which has no count and takes names up to the end of the
    // text.
    EXPECT_EQ(pairs[999].image1, "/r/img\\b999");
    // The count is exactly at the ceiling, but the text after the folder is blanks only. It must
    // be refused for its missing names, however long it is.
    EXPECT_TRUE(ParseSeqList("100000\nimg\n" + std::string(200000, ' '), "/r/l.seq", &pairs, &reason) ==
                false);
}

// A quoted path ends at the closing quote and the rest is dropped; without a closing quote it runs
// to the end. Text without a leading quote comes back unchanged.
TEST(SeqProjectPath, QuotesAreStripped) {
    EXPECT_EQ(StripProjectQuotes("\"/a b/run.seq\" extra"), "/a b/run.seq");
    EXPECT_EQ(StripProjectQuotes("\"/a b/run.seq"), "/a b/run.seq");
    EXPECT_EQ(StripProjectQuotes("/plain/run.seq"), "/plain/run.seq");
}

// The index is zero-based and padded to the digits of the count plus one: 2 files give two digits,
// 10 give three. A ".vf" ending is taken off before the number and put back after it; the match is
// case-sensitive, so "a.VF" stays whole and gets a second ending.
TEST(SeqSaveNames, OneDigitMoreThanTheCount) {
    EXPECT_EQ(SeqSaveName("/out/flow.vf", 2, 0), "/out/flow00.vf");
    EXPECT_EQ(SeqSaveName("/out/flow.vf", 2, 1), "/out/flow01.vf");
    EXPECT_EQ(SeqSaveName("/out/flow.vf", 10, 0), "/out/flow000.vf");
    EXPECT_EQ(SeqSaveName("/out/flow.vf", 10, 9), "/out/flow009.vf");
    EXPECT_EQ(SeqSaveName("/out/flow.vf", 12, 11), "/out/flow011.vf");
    EXPECT_EQ(SeqSaveName("/out/flow", 5, 4), "/out/flow04.vf");
    EXPECT_EQ(SeqSaveName("/out/a.VF", 3, 2), "/out/a.VF02.vf");
}

} // namespace
