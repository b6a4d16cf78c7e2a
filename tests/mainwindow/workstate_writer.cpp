// Saves the work-state file over and over, each save after changing one of
// a fixed number of records, and prints "saved <n>" after each save: the
// child process of the test that kills it while it writes.
#include "workstate/WorkStateManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int records = QString::fromLatin1(argv[2]).toInt();
    if (records < 1) return 2;
    WorkStateManager manager(path);
    for (qint64 save = 1;; ++save) {
        ProjectWorkState state;
        state.dataId = QStringLiteral("save-%1").arg(save);
        state.mainXMax = double(save);
        state.mainYMax = 1.0;
        for (int c = 0; c < 16; ++c)
            state.waveformStyles.insert(QStringLiteral("channel_%1").arg(c),
                                        WorkStateStyle{QColor(c, 2 * c, 3 * c), Qt::DashLine, 1.5});
        manager.saveProjectWorkState(QStringLiteral("project_%1").arg(save % records, 4, 10, QLatin1Char('0')), state);
        std::printf("saved %lld\n", static_cast<long long>(save));
        std::fflush(stdout);
    }
}
