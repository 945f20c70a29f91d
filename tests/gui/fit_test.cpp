// The main window's size around views of every size.
#include <gtest/gtest.h>

#include "app/commands.h"

// A window is 10 wider and 70 higher than its view, but at least 355 x 390: width 345 gives 355,
// 346 gives 356.
TEST(FitMainWindow, SizesAroundTheView) {
    struct Case { int view_w, view_h, win_w, win_h; };
    const Case cases[] = {
        {20, 20, 355, 390}, {345, 320, 355, 390}, {346, 321, 356, 391}, {800, 600, 810, 670}, {0, 0, 355, 390},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fit_width(c.view_w), c.win_w) << c.view_w;
        EXPECT_EQ(fit_height(c.view_h), c.win_h) << c.view_h;
    }
}
