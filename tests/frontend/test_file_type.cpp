/* What the wiki reads from a file's bytes without any picture library: the
 * size an SVG asks to be shown at. */
#include <gtest/gtest.h>

#include <string>

#include "file_type.h"

namespace {

TEST(FileType, SvgSizeFromItsRootElement) {
    const struct {
        std::string head; /* the root element's attributes */
        int width, height;
    } cases[] = {
        {"width=\"120\" height=\"80\"", 120, 80},
        {"width='120px' height = \"80.4px\"", 120, 80},
        {"viewBox=\"0 0 300 150\"", 300, 150},
        {"viewBox=\"-10,-10,40,20\" width=\"200\"", 200, 100},  // the other side from the proportions
        {"height=\"50\" viewBox=\"0 0 40 20\"", 100, 50},
        {"width=\"100%\" height=\"100%\" viewBox=\"0 0 64 32\"", 64, 32},  // not pixels: the viewBox
        {"width=\"10em\" height=\"5em\"", 0, 0},
        {"width=\"0\" height=\"10\"", 0, 0},
        {"width=\"999999999\" height=\"10\"", 0, 0},
        {"viewBox=\"0 0 -5 10\"", 0, 0},
        {"data-x=\"width='77'\" width=\"7\" height=\"9\"", 7, 9},  // a value is not an attribute
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        const std::string svg = "<?xml version=\"1.0\"?>\n<!-- <svg width=\"1\" height=\"1\"> -->\n"
                                "<svg xmlns=\"http://www.w3.org/2000/svg\" " +
                                c.head + "><rect width=\"5\" height=\"5\"/></svg>";
        int w = -1, h = -1;
        EXPECT_EQ(file_type_svg_size(svg, w, h), c.width > 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    int w = -1, h = -1;
    for (const char *broken : {"", "<svg", "<svgx width=\"3\" height=\"3\">", "<svg width=\"3\" height=\"3"}) {
        EXPECT_FALSE(file_type_svg_size(broken, w, h)) << broken;
        EXPECT_EQ(w + h, 0);
    }
}

}  // namespace
