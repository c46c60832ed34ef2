#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    // Tests run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // What the window keeps between runs goes to a folder of this run's own,
    // removed at the end: no run sees another's, nor the user's.
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Volarix");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
