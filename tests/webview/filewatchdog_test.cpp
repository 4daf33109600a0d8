#include <gtest/gtest.h>

#include "webview/FileWatchdog.h"

TEST(FileWatchdog, Placeholder) { EXPECT_TRUE(FileWatchdog::buildChecksum("/nonexistent/xyz").isEmpty()); }
