// Buffers, Undo and the selection box of the image model.
#include <gtest/gtest.h>

#include "test_util.h"

TEST(ModelCore, UndoTwiceRestores) {
    ImageModel m;
    std::vector<uint8_t> img = random_rgba(3, 2, 1);
    ASSERT_TRUE(m.set_image(img.data(), 3, 2));
    m.undo();
    m.undo();
    EXPECT_EQ(pixels_of(m), img);
}
