#include <gtest/gtest.h>

#include "src/bbox.h"

namespace {

BBox rect(float x, float y, float w, float h)
{
    BBox b;
    b.tl = {x, y};
    b.tr = {x + w, y};
    b.bl = {x, y + h};
    b.br = {x + w, y + h};
    return b;
}

TEST(BBox, OverlapOfIdenticalBoxesIsOne)
{
    BBox a = rect(10, 10, 20, 20), b = rect(10, 10, 20, 20);
    EXPECT_NEAR(a.overlapGeneral(b), 1.0, 1e-9);
}

}  // namespace
