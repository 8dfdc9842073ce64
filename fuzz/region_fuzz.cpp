// Any region text of a message: the region parser, its conversions and the
// initial-region check the server applies to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/region.h"
#include "src/trax/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    trax::Region region;
    if (!trax::wire::parse_region(text, region).empty())
        return 0;
    (void)trax::wire::format_region(region);
    (void)trax::region_to_rect(region);
    (void)trax::region_to_points(region);
    BBox box;
    if (region.type == trax::TRAX_REGION_POLYGON)
        box = polygon2bbox(region.points);
    else if (region.type == trax::TRAX_REGION_RECTANGLE)
        box = rect2bbox(region.rect);
    (void)initialBoxError(box, cv::Size(640, 480));
    (void)box.overlapGeneral(box);
    return 0;
}
