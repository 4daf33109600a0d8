// Test main for suites that need the application object and a display.
#include <gtest/gtest.h>

#include "app/App.h"
#include "app/OS.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
#ifdef QUORIX_PROGRAM_DIR
    OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR));
#endif
    return RUN_ALL_TESTS();
}
