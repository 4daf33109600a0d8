// placeholder until the engine core is available
#include <gtest/gtest.h>
TEST(EngineLive, Pending) {}
