// Test entry point of the screens: widgets need a QApplication; without a display
// the offscreen platform draws them.
#include <QApplication>
#include <gtest/gtest.h>

// Qt PDF 6.4 does not free its loader's state when a document fails to load (a few
// kilobytes per refused file, inside libQt6Pdf); the leak checker of the sanitizer
// build is told so, and stays on for everything else.
extern "C" const char* __lsan_default_suppressions() {
    // Qt's PDF view grabs a scroll gesture whose recogniser state Qt keeps to the end.
    return "leak:libQt6Pdf.so\n"
           "leak:QScroller::grabGesture\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
