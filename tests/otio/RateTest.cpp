// Frame rates as exact fractions, from the decimals people and programs
// write.
#include <gtest/gtest.h>

#include <cmath>

#include "Rate.h"

namespace {

using otio::Rate;

// Rounded decimals and the exact quotient must land on one fraction: 23.98 gives the same
// 24000/1001 as 23.976, and its text is then "23.976", not the decimal passed in.
TEST(Rate, DecimalsNameTheirExactFractions) {
  struct Row {
    double value;
    int64_t numerator, denominator;
    const char* text;
  };
  const Row rows[] = {
      {24.0, 24, 1, "24"},
      {25.0, 25, 1, "25"},
      {29.97, 30000, 1001, "29.97"},
      {30000.0 / 1001.0, 30000, 1001, "29.97"},
      {23.976, 24000, 1001, "23.976"},
      {23.98, 24000, 1001, "23.976"},
      {59.94, 60000, 1001, "59.94"},
      {12.5, 25, 2, "12.5"},
      {1000.0, 1000, 1, "1000"},
  };
  for (const Row& row : rows) {
    const std::optional<Rate> rate = Rate::FromValue(row.value);
    ASSERT_TRUE(rate) << row.value;
    EXPECT_EQ(rate->Numerator(), row.numerator) << row.value;
    EXPECT_EQ(rate->Denominator(), row.denominator) << row.value;
    EXPECT_EQ(rate->Text(), row.text) << row.value;
  }
  // The value comes back as the exact quotient, about 29.97003, not as the 29.97 that was given.
  EXPECT_EQ(Rate::FromValue(29.97)->Value(), 30000.0 / 1001.0);
  EXPECT_EQ(Rate::FromValue(29.97)->Nominal(), 30);
  // A refusal is an empty optional, so 1000.5 fails here although 1000 is accepted above.
  for (double bad : {0.0, -24.0, 1000.5, std::nan("")}) EXPECT_FALSE(Rate::FromValue(bad)) << bad;
}

}  // namespace
