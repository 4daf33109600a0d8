// Loads the form document given as the first argument, then saves it with
// large new values. The second argument, a byte count, limits the size of any
// file this process may write: a save that goes past it kills the process in
// the middle of writing (SIGXFSZ), as a crash or a power cut would.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "forms/JSONFormController.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    JSONFormController ctl;
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (ctl.load(path, false, true) != FileLoadStatus::Loaded) return 3;
#ifdef Q_OS_UNIX
    const rlim_t limit = rlim_t(std::strtoull(argv[2], nullptr, 10));
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 5;
#endif
    for (int i = 0; i < 40; ++i) ctl.data["k" + std::to_string(i)] = std::string(50000, 'x');
    const bool saved = ctl.save(path, false);
    std::printf(saved ? "saved\n" : "failed\n");
    return saved ? 0 : 4;
}
