#include <QApplication>

#include <gtest/gtest.h>

// Qt and the system libraries keep some allocations until exit on purpose;
// leaks in the project's own code still fail the test program. Built in, so
// that test discovery (which runs without CTest's environment) sees them too.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Gui\n"
           "leak:libQt5Widgets\n"
           "leak:libQt5Core.so.5\n"
           "leak:libfontconfig\n"
           "leak:libdbus\n";
}

int main(int argc, char** argv)
{
    // Tests never need a display; test discovery runs without CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
