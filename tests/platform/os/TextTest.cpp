/*
 * Checks conversions between UTF-8, UTF-16 and the Windows ANSI code page, and the fixed-size
 * little-endian UTF-16 fields. Bad input never fails a conversion here: the unusable parts turn
 * into U+FFFD and the text around them survives.
 */
#include "platform/os/Text.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

TEST(Text, Utf16AndUtf8RoundTrip) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Load Error", "Load Error"},
        {u"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"}, // a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(os::Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(os::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), fffd + "a");
    EXPECT_EQ(os::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), fffd);
    // Each rejected byte gives its own replacement character, so the two-byte overlong form yields
    // two and the four-byte value beyond the range yields four.
    const std::pair<const char*, std::u16string> cases[] = {
        {"\xC3", u"\uFFFD"},                               // truncated
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(os::Utf8ToUtf16(utf8), utf16);
    }
}

// Bytes 0x80 to 0x9F need a table, as 0x80 maps to U+20AC; 0xE9 and 0xFF keep their value as code
// point.
TEST(Text, WindowsAnsiToUtf8) {
    EXPECT_EQ(os::AnsiToUtf8("abc"), "abc");
    EXPECT_EQ(os::AnsiToUtf8("\x80"), "\xE2\x82\xAC"); // euro sign
    EXPECT_EQ(os::AnsiToUtf8("\x9F"), "\xC5\xB8");     // Y with diaeresis
    EXPECT_EQ(os::AnsiToUtf8("\x81"), "\xC2\x81");     // unassigned: the C1 control
    EXPECT_EQ(os::AnsiToUtf8("\xE9\xFF"), "\xC3\xA9\xC3\xBF");
}

TEST(Text, FixedUtf16Fields) {
    unsigned char field[8 * 2];
    // A non-zero fill shows that the zeros checked below were really written by the encoder.
    std::memset(field, 0xAB, sizeof field);
    // The result counts UTF-16 units without the terminator: five for "Flow " and one for the euro
    // sign, which therefore sits in bytes 10 and 11.
    EXPECT_EQ(os::EncodeUtf16LE("Flow \xE2\x82\xAC", field, 8), 6u);
    EXPECT_EQ(field[0], 'F');
    EXPECT_EQ(field[1], 0);
    EXPECT_EQ(field[10], 0xAC); // U+20AC little-endian
    EXPECT_EQ(field[11], 0x20);
    EXPECT_EQ(field[12], 0); // terminator
    EXPECT_EQ(field[15], 0); // the rest is zero-filled
    EXPECT_EQ(os::DecodeUtf16LE(field, 8), "Flow \xE2\x82\xAC");

    // Truncated to capacity - 1 units; a surrogate pair is never split.
    EXPECT_EQ(os::EncodeUtf16LE("abcdefghij", field, 8), 7u);
    EXPECT_EQ(os::DecodeUtf16LE(field, 8), "abcdefg");
    // Seven units fit before the terminator. Six letters leave room for one, but the emoji needs
    // two, so it is dropped whole.
    EXPECT_EQ(os::EncodeUtf16LE("abcdef\xF0\x9F\x98\x80", field, 8), 6u);
    EXPECT_EQ(os::DecodeUtf16LE(field, 8), "abcdef");
    // A field filled to the end without a terminator stops at its capacity.
    const unsigned char full[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(os::DecodeUtf16LE(full, 2), "ab");
    // With no capacity there is no room even for a terminator, and the count is zero.
    EXPECT_EQ(os::EncodeUtf16LE("x", field, 0), 0u);
}
