// Buffer slices of the bus methods: item indices counted from either end,
// clamped so that no slice reaches outside its buffer, converted to bytes
// by the buffer's item size.
#include <gtest/gtest.h>

#include "shared-bindings/util/buffer.h"

namespace {

TEST(BufferBounds, SlicesStayInsideTheBuffer) {
    const struct {
        kel_int_t start, end;
        size_t length;
        kel_int_t want_start, want_end;
    } cases[] = {
        {0, 2147483647, 8, 0, 8}, // the defaults: everything
        {2, 5, 8, 2, 5},
        {-3, 2147483647, 8, 5, 8}, // from the end
        {0, -1, 8, 0, 7},
        {-100, 4, 8, 0, 4}, // still before the buffer: clamped
        {6, 3, 8, 3, 3}, // end before start: empty
        {9, 12, 8, 8, 8}, // past the end: empty at the end
        {0, -100, 8, 0, 0},
        {0, 0, 0, 0, 0},
        {-1, 2147483647, 0, 0, 0},
    };
    for (const auto &c : cases) {
        kel_int_t start = c.start;
        kel_int_t end = normalize_buffer_bounds(&start, c.end, c.length);
        EXPECT_EQ(start, c.want_start) << c.start << ":" << c.end << " of " << c.length;
        EXPECT_EQ(end, c.want_end) << c.start << ":" << c.end << " of " << c.length;
    }
}

TEST(BufferBounds, CountsItemsOfTheTypeCode) {
    uint16_t words[6] = {};
    kel_buffer_info_t info = {words, sizeof words, 'H'};
    uint8_t *data = nullptr;
    EXPECT_EQ(buffer_slice_bytes(&info, 1, 4, &data), 6u);
    EXPECT_EQ(data, reinterpret_cast<uint8_t *>(&words[1]));
    EXPECT_EQ(buffer_slice_bytes(&info, -2, 2147483647, &data), 4u);
    EXPECT_EQ(data, reinterpret_cast<uint8_t *>(&words[4]));
    EXPECT_EQ(buffer_slice_bytes(&info, -50, -50, &data), 0u);
    EXPECT_EQ(data, reinterpret_cast<uint8_t *>(&words[0]));
}

} // namespace
