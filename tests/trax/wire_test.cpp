// Tests of the wire (trax).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/trax/wire.h"

namespace {

using trax::Region;

// One region text and what parse_region() must make of it. For a parse error the values stay
// empty, since only the presence of a reason is checked.
struct RegionCase {
    const char* name;
    const char* text;
    int type;                   // expected TRAX_REGION_* code, or TRAX_ERROR for a parse error
    std::vector<double> values;  // rectangle x, y, w, h; polygon x1, y1, ...; special: the code
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class RegionText : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionText, ParsesAsTheProtocolSays)
{
    const RegionCase& c = GetParam();
    Region region;
    // The parser returns the reason for a failure, and an empty string means success.
    const std::string why = trax::wire::parse_region(c.text, region);
    if (c.type == trax::TRAX_ERROR) {
        EXPECT_FALSE(why.empty()) << c.text;
        return;
    }
    ASSERT_TRUE(why.empty()) << c.text << ": " << why;
    // Fatal because the type decides which member of the region is looked at below.
    ASSERT_EQ(region.type, c.type) << c.text;
    if (c.type == trax::TRAX_REGION_SPECIAL) {
        EXPECT_EQ(region.code, c.values[0]);
    } else if (c.type == trax::TRAX_REGION_RECTANGLE) {
        EXPECT_EQ(region.rect, cv::Rect_<double>(c.values[0], c.values[1], c.values[2], c.values[3]));
    } else {
        // The sizes are checked before the loop indexes values in pairs: four vertices need eight
        // numbers, and point i is made of values 2i and 2i+1.
        ASSERT_EQ(region.points.size() * 2, c.values.size());
        for (std::size_t i = 0; i < region.points.size(); ++i)
            EXPECT_EQ(region.points[i], cv::Point2d(c.values[2 * i], c.values[2 * i + 1])) << i;
    }
}

constexpr int kRect = trax::TRAX_REGION_RECTANGLE;
constexpr int kPoly = trax::TRAX_REGION_POLYGON;
constexpr int kSpecial = trax::TRAX_REGION_SPECIAL;
constexpr int kError = trax::TRAX_ERROR;

// Without a prefix the count of numbers decides: one is a special code, four a rectangle, an even
// count from six up a polygon, and 2, 3, 5 or 7 are errors. A prefix fixes the kind, so poly: with
// four numbers fails instead of becoming a rectangle. NaN turns the whole text into a special
// region, where nan,nan,nan,-2 gives code 2, while an infinity is an error. Negative sizes are
// accepted, as -2.5E1 shows.
INSTANTIATE_TEST_SUITE_P(
    Wire, RegionText,
    testing::Values(RegionCase{"Rectangle", "20.0000,30.0000,30.0000,25.0000", kRect, {20, 30, 30, 25}},
                    RegionCase{"IntegersAndExponents", "20,3e1,+30,-2.5E1", kRect, {20, 30, 30, -25}},
                    RegionCase{"Polygon", "20,30,49,30,49,54,20,54", kPoly, {20, 30, 49, 30, 49, 54, 20, 54}},
                    RegionCase{"Triangle", "1,2,3,4,5,6", kPoly, {1, 2, 3, 4, 5, 6}},
                    RegionCase{"RectPrefix", "rect:1,2,3,4", kRect, {1, 2, 3, 4}},
                    RegionCase{"PolyPrefix", "poly:1,2,3,4,5,6", kPoly, {1, 2, 3, 4, 5, 6}},
                    RegionCase{"PolyPrefixWithFourNumbers", "poly:1,2,3,4", kError, {}},
                    RegionCase{"RectPrefixWithSixNumbers", "rect:1,2,3,4,5,6", kError, {}},
                    RegionCase{"SingleNumberIsSpecial", "2", kSpecial, {2}},
                    RegionCase{"AnyNaNIsSpecial", "1,nan,3,4,5,6", kSpecial, {0}},
                    RegionCase{"LegacyNaNCode", "nan,nan,nan,-2", kSpecial, {2}},
                    RegionCase{"Mask", "mask:5,7,4,3,0,1,4,2", kError, {}},
                    RegionCase{"ThreeNumbers", "1,2,3", kError, {}},
                    RegionCase{"FiveNumbers", "1,2,3,4,5", kError, {}},
                    RegionCase{"SevenNumbers", "1,2,3,4,5,6,7", kError, {}},
                    RegionCase{"TwoNumbers", "1,2", kError, {}},
                    RegionCase{"Semicolons", "1;2;3;4", kError, {}},
                    RegionCase{"Words", "a,b,c,d", kError, {}},
                    RegionCase{"EmptyField", "1,,3,4", kError, {}},
                    RegionCase{"Infinite", "1,2,inf,4", kError, {}},
                    RegionCase{"Empty", "", kError, {}}),
    [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST(Wire, RegionsAreWrittenWithFourDecimalsAndOnlyAsRectanglesOrPolygons)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding takes 30.123456 to 30.1235. A tiny negative number keeps its sign as -0.0000,
    // unlike the exact negative zero in the next check, which is written as 0.0000.
    EXPECT_EQ(trax::wire::format_region(Region::rectangle(20, 30.5, 30.123456, -0.00001)),
              "20.0000,30.5000,30.1235,-0.0000");
    EXPECT_EQ(trax::wire::format_region(Region::polygon({{1, 2}, {3, 4}, {5.25, 6}})),
              "1.0000,2.0000,3.0000,4.0000,5.2500,6.0000");
    // Values that are not finite are written as zero, so the text never holds nan or inf, which a
    // reader would take for a special region or refuse.
    EXPECT_EQ(trax::wire::format_region(Region::rectangle(std::nan(""), inf, -inf, -0.0)),
              "0.0000,0.0000,0.0000,0.0000");
    EXPECT_EQ(trax::wire::format_region(Region::special(2)), "0.0000,0.0000,0.0000,0.0000");
    EXPECT_EQ(trax::wire::format_region(Region()), "0.0000,0.0000,0.0000,0.0000");
    // Two vertices would read back as a rectangle: their bounding box is sent.
    EXPECT_EQ(trax::wire::format_region(Region::polygon({{5, 8}, {1, 2}})), "1.0000,2.0000,4.0000,6.0000");
    // Large numbers are written out in full, never with an exponent.
    EXPECT_EQ(trax::wire::format_region(Region::rectangle(1e7, 123456.789, 0, 0)),
              "10000000.0000,123456.7890,0.0000,0.0000");
}

TEST(Wire, MessagesAreQuotedAndEscapedAndReadBack)
{
    trax::Properties properties;
    // The value holds each character that needs escaping, a quote, a backslash and an LF, plus a
    // space that only the surrounding quotes protect. An unescaped LF would end the message early.
    properties.set("note", "say \"hi\"\\ \nbye");
    properties.set("empty", "");
    const std::string line =
        trax::wire::format_message("frame", {"file:///data/odd \"name\" \\dir/f 1.jpg"}, properties);
    EXPECT_EQ(line,
              "@@TRAX:frame \"file:///data/odd \\\"name\\\" \\\\dir/f 1.jpg\" \"note=say \\\"hi\\\"\\\\ \\nbye\" "
              "\"empty=\"\n");

    trax::wire::Message m;
    // format_message() ends the line with an LF, but parse_message() expects it without one, as a
    // line reader delivers it.
    ASSERT_TRUE(trax::wire::parse_message(line.substr(0, line.size() - 1), m));
    EXPECT_EQ(m.name, "frame");
    ASSERT_EQ(m.args.size(), 1u);
    EXPECT_EQ(m.args[0], "file:///data/odd \"name\" \\dir/f 1.jpg");
    EXPECT_EQ(m.properties.get("note"), "say \"hi\"\\ \nbye");
    // A property with an empty value is still present, which get() alone could not show.
    EXPECT_TRUE(m.properties.has("empty"));
    EXPECT_EQ(trax::wire::format_message("quit", {}, {}), "@@TRAX:quit\n");
}

TEST(Wire, PropertyKeysFollowTheKeyRule)
{
    EXPECT_TRUE(trax::wire::valid_key("k.v_1"));
    EXPECT_TRUE(trax::wire::valid_key(std::string(64, 'a')));
    // The limit is 64 characters, so 65 is the first length refused.
    EXPECT_FALSE(trax::wire::valid_key(std::string(65, 'a')));
    EXPECT_FALSE(trax::wire::valid_key(""));
    EXPECT_FALSE(trax::wire::valid_key("bad-key"));
    // This refusal is what keeps an image path containing an equals sign from being read as a
    // property.
    EXPECT_FALSE(trax::wire::valid_key("file:///data/a"));
    EXPECT_FALSE(trax::wire::valid_key("caf\xc3\xa9"));
}

TEST(Properties, LastValueWinsAndNumbersFallBack)
{
    trax::Properties p;
    EXPECT_TRUE(p.set("a", "1"));
    EXPECT_TRUE(p.set("b", "2.5"));
    EXPECT_TRUE(p.set("a", "7"));
    // A refused key leaves the set unchanged, so the size below is 2: a and b, with the second
    // value of a replacing the first.
    EXPECT_FALSE(p.set("bad key", "x"));
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(p.begin()->first, "a");  // first-set order
    // The type of the fallback selects how the text is read: as an integer, a floating-point
    // number or a string.
    EXPECT_EQ(p.get("a", 0), 7);
    EXPECT_DOUBLE_EQ(p.get("b", 0.0), 2.5);
    // The text 2.5 is not cut down to 2: a value that does not parse as a whole integer gives the
    // fallback.
    EXPECT_EQ(p.get("b", 9), 9);  // not an integer
    EXPECT_EQ(p.get("missing", 3), 3);
    EXPECT_EQ(p.get("missing", std::string("none")), "none");
}

// Each property is found through an index, so a message with very many of
// them is read in linear time (it took half a minute with a list).
TEST(Wire, AMessageWithManyPropertiesKeepsEveryOneInOrder)
{
    const int n = 110000;
    std::string line = "@@TRAX:frame a.jpg";
    for (int i = 0; i < n; ++i)
        line += " k" + std::to_string(i) + "=" + std::to_string(i);
    // Sets k7 a second time. The count must stay at n, and k7 must keep its old place between k6
    // and k8, which the loop below checks.
    line += " k7=last";
    trax::wire::Message m;
    ASSERT_TRUE(trax::wire::parse_message(line, m));
    EXPECT_EQ(m.properties.size(), static_cast<size_t>(n));
    EXPECT_EQ(m.properties.get("k7", std::string()), "last");
    EXPECT_EQ(m.properties.get("k109999", 0), 109999);
    int i = 0;
    for (const auto& [key, value] : m.properties)
        if (key != "k" + std::to_string(i++))
            FAIL() << "out of order at " << key;
    // Clearing has to empty the index along with the list, or has() would still find k1.
    m.properties.clear();
    EXPECT_FALSE(m.properties.has("k1"));
}

TEST(Wire, AnImagePathWithANulByteIsRefused)
{
    trax::Image image;
    // The length is given because a string built from the bare literal would stop at the first
    // NUL. The 24 bytes are the 18 characters up to .jpg, the NUL, the four of .png and the
    // literal's own closing NUL.
    EXPECT_EQ(trax::wire::parse_image(std::string("file:///data/a.jpg\0.png", 24), image),
              "image path contains a NUL byte");
    EXPECT_EQ(trax::wire::parse_image("file:///data/a.jpg", image), "");
    EXPECT_EQ(image.path, "/data/a.jpg");
}

}  // namespace
