/*
 * Checks the text form of a registry hive and the in-memory tree behind it, without touching a
 * file. The text tests build a RegistryNode tree and print it with FormatHive, or hand text to
 * ParseHive, which fills a tree or returns false with a line number and a message. The round trip
 * joins the two: what FormatHive writes must parse back to an equal tree. The tree tests cover
 * name matching, ordering and raw bytes directly on nodes and values.
 */
#include "platform/registry/RegistryHive.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// A path that does not split is recorded as a failure, but the test goes on with whatever names
// were filled in.
std::vector<std::string> Path(std::string_view path)
{
    std::vector<std::string> names;
    EXPECT_TRUE(SplitRegistryPath(path, names)) << path;
    return names;
}

// The characters only, without a closing zero, because that is how the data of a text value is
// stored.
std::vector<std::uint8_t> Bytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

TEST(RegistryHiveText, WritesReadableLinesForKeysAndTypedValues)
{
    RegistryNode root;
    RegistryNode& key = root.CreatePath(Path("SOFTWARE\\Tamrel\\Orbelant\\Parameters"));
    key.SetValue(RegistryValue::Dword("PortCommunication", 3));
    key.SetValue(RegistryValue::String("Name", "Lab \"A\" \\ 2\n"));
    key.SetValue(RegistryValue::Binary("Blob", {0x00, 0xFF, 0x10}));
    // Created last but expected first: keys are printed sorted, while values keep the order in
    // which they were set.
    root.CreatePath(Path("HARDWARE"));

    // Each parent key gets a line of its own although it holds no values. A dword is padded to
    // eight hexadecimal digits, and binary data is written as two digits per byte.
    EXPECT_EQ(FormatHive(root),
              "; Zel registry hive. Names are case-insensitive; texts use C escapes.\n"
              "[HARDWARE]\n"
              "[SOFTWARE]\n"
              "[SOFTWARE\\Tamrel]\n"
              "[SOFTWARE\\Tamrel\\Orbelant]\n"
              "[SOFTWARE\\Tamrel\\Orbelant\\Parameters]\n"
              "\"PortCommunication\"=dword:00000003\n"
              "\"Name\"=sz:\"Lab \\\"A\\\" \\\\ 2\\n\"\n"
              "\"Blob\"=binary:00 ff 10\n");
}

TEST(RegistryHiveText, AnyBytesSurviveTheRoundTrip)
{
    const std::string every = [] {
        std::string s;
        for (int c = 0; c < 256; ++c) {
            s += static_cast<char>(c);
        }
        return s;
    }();
    // The text with a zero inside gives its length, 3 + 1 + 6 = 10, since a plain literal would
    // end at the zero.
    const std::string texts[] = {
        "",
        every,
        "1.5 \xC2\xB5m, M\xC2\xB2",     // UTF-8 kept as it is
        "\xC2",                         // a cut UTF-8 sequence
        "\xE0\x80\x80 \xED\xA0\x80",    // overlong form and a surrogate
        std::string("nul\0inside", 10), //
        "\"quoted\" ; # [not a key]",   //
    };
    RegistryNode root;
    // Two names: the first contains the bracket that also closes a key line, the second is not
    // ASCII.
    RegistryNode& key = root.CreatePath(Path("Key with spaces]\\\xC2\xB5"));
    int n = 0;
    // Each text is used as text data, as binary data and as a value name, so names need the same
    // escaping as data. The counter keeps the first two kinds of names apart.
    for (const std::string& text : texts) {
        key.SetValue(RegistryValue::String("sz " + std::to_string(n), text));
        key.SetValue(RegistryValue::Binary("bin " + std::to_string(n), Bytes(text)));
        key.SetValue(RegistryValue::String(text, "as a name"));
        ++n;
    }
    key.SetValue(RegistryValue::Dword("max", 0xFFFFFFFFu));

    const std::string formatted = FormatHive(root);
    RegistryNode parsed;
    int line = -1;
    std::string error;
    ASSERT_TRUE(ParseHive(formatted, parsed, line, error)) << line << ": " << error;
    EXPECT_TRUE(parsed == root);
    // Every byte that is neither printable ASCII nor valid UTF-8 is escaped, so the file stays
    // one line per value.
    EXPECT_EQ(formatted.find('\r'), std::string::npos);
    // The one-character string is needed here: the literal "\0" would be taken as an empty string,
    // which is found in every text.
    EXPECT_EQ(formatted.find(std::string(1, '\0')), std::string::npos);
    EXPECT_NE(formatted.find("\xC2\xB5m"), std::string::npos);
}

TEST(RegistryHiveText, AcceptsHandWrittenVariants)
{
    // Covers comments, blank lines, both line endings, indentation, spaces around the equals sign,
    // short numbers, empty data, commas between bytes and a last line without a newline.
    const std::string text = "# comment\r\n"
                             "\n"
                             "  [software\\Deep\\Key]  \r\n"
                             "  \"a\" =  dword:1f  \n"
                             "\"b\"=binary:\n"
                             "\"c\"=binary:0A,0b, 0C\n"
                             "[SOFTWARE]\n"
                             "\"d\"=sz:\"\\x41\\t\"";
    RegistryNode root;
    int line = 0;
    std::string error;
    ASSERT_TRUE(ParseHive(text, root, line, error)) << line << ": " << error;
    const RegistryNode* deep = root.FindPath(Path("SOFTWARE\\deep\\KEY"));
    ASSERT_NE(deep, nullptr);
    // dword:1f is 0x0000001F, stored lowest byte first in four bytes.
    EXPECT_EQ(deep->FindValue("A")->data, (std::vector<std::uint8_t>{0x1F, 0, 0, 0}));
    EXPECT_TRUE(deep->FindValue("b")->data.empty());
    EXPECT_EQ(deep->FindValue("c")->data, (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(root.FindSubkey("Software")->FindValue("d")->data, Bytes("A\t"));
    // The key keeps the case of its first mention.
    EXPECT_EQ(root.Subkeys().at(0).Name(), "software");
}

TEST(RegistryHiveText, DamageIsReportedWithItsLine)
{
    struct Case {
        const char* text;
        int line;
        const char* words;
    };
    const Case cases[] = {
        {"\"v\"=dword:1\n", 1, "before the first key"},
        {"[K]\n\"v\" dword:1\n", 2, "'='"},
        {"[K]\n\n\"v\"=dword:123456789\n", 3, "8"},
        {"[K]\n\"v\"=dword:\n", 2, "hexadecimal"},
        {"[K]\n\"v\"=qword:1\n", 2, "unknown value type"},
        {"[K]\n\"v\"=sz:\"open\n", 2, "unterminated"},
        {"[K]\n\"v\"=sz:\"\\q\"\n", 2, "escape"},
        {"[K]\n\"v\"=sz:\"\\x4\"\n", 2, "two hexadecimal"},
        {"[K]\n\"v\"=binary:0a 1\n", 2, "pairs"},
        {"[K]\n\"v\"=dword:1 trailing\n", 2, "after the value"},
        {"[K]\n\"v\"=dword:1\n\"V\"=dword:2\n", 3, "twice"},
        {"[K]\n\"v\"=dword:1\n[L]\n[k]\n\"V\"=dword:2\n", 5, "twice"},
        {"[K\\\\L]\n", 1, "empty name"},
        {"[K\n", 1, "[KEY\\PATH]"},
        {"[K]\ngarbage\n", 2, "quoted value name"},
        {"[K]\n\"v\"=sz:\"\x01\"\n[\x01]\n", 3, "control character"},
    };
    for (const Case& c : cases) {
        RegistryNode root;
        root.CreatePath(Path("left\\over"));
        int line = 0;
        std::string error;
        EXPECT_FALSE(ParseHive(c.text, root, line, error)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(RegistryHiveText, PathsSplitIntoNonEmptyNames)
{
    std::vector<std::string> names;
    // The empty path is valid and yields no names.
    EXPECT_TRUE(SplitRegistryPath("", names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(SplitRegistryPath("A\\b c\\D", names));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b c", "D"}));
    // An empty name is refused at the start, at the end and in the middle, and so is a control
    // character such as the tab.
    for (const char* bad : {"\\A", "A\\", "A\\\\B", "\\", "A\tB"}) {
        EXPECT_FALSE(SplitRegistryPath(bad, names)) << bad;
    }
}

TEST(RegistryHiveTree, NamesMatchCaseInsensitivelyAndKeepTheirCase)
{
    RegistryNode root;
    bool created = false;
    RegistryNode& key = root.CreatePath(Path("Software\\Zel"), &created);
    EXPECT_TRUE(created);
    // Comparing addresses shows that the other spelling leads to the same node and not to an equal
    // copy.
    EXPECT_EQ(&root.CreatePath(Path("SOFTWARE\\zel"), &created), &key);
    EXPECT_FALSE(created);

    key.SetValue(RegistryValue::Dword("PortCommunication", 1));
    key.SetValue(RegistryValue::String("Other", "x"));
    // Replaces the first value in place: the count stays 2, and the position and first spelling
    // remain while the data becomes 7.
    key.SetValue(RegistryValue::Dword("PORTCOMMUNICATION", 7));
    ASSERT_EQ(key.Values().size(), 2u);
    EXPECT_EQ(key.Values()[0].name, "PortCommunication");
    EXPECT_EQ(key.Values()[0].data[0], 7);
    EXPECT_TRUE(key.RemoveValue("other"));
    EXPECT_FALSE(key.RemoveValue("other"));

    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2", "_x"}) {
        key.CreatePath({name});
    }
    std::vector<std::string> order;
    for (const RegistryNode& sub : key.Subkeys()) {
        order.push_back(sub.Name());
    }
    // The underscore lies between the upper and lower case letters in ASCII. Its place after
    // "gamma" shows that names are compared as upper case; in lower case "_x" would come first.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma", "_x"}));
}

TEST(RegistryHiveTree, RawBytesOfATextEndInAZero)
{
    EXPECT_EQ(RegistryValue::String("s", "12").RawBytes(),
              (std::vector<std::uint8_t>{'1', '2', 0}));
    EXPECT_EQ(RegistryValue::Dword("d", 0x01020304).RawBytes(),
              (std::vector<std::uint8_t>{4, 3, 2, 1}));
    // Only texts gain a closing zero; empty binary data stays empty.
    EXPECT_TRUE(RegistryValue::Binary("b", {}).RawBytes().empty());
}

} // namespace
} // namespace zel
