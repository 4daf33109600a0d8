// The window's save of a date into a sync job's status document, as the Lager
// and Artikel pages make it: a form of its bound dates alone, written into the
// document as it is then, under the document's lock. The engine's tests run it
// where the window would, before a job's pass:
//     forms_status_save <status document> <member> <value>
#include <QCoreApplication>
#include <cstdio>

#include "forms/JSONFormController.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    JSONFormController form;
    form.BoundKeysOnly = true;
    const QString path = QString::fromLocal8Bit(argv[1]);
    form.load(path, false, true);
    if (form.saveValue(path, false, QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]))) return 0;
    std::fprintf(stderr, "%s\n", form.lastSaveProblem().toUtf8().constData());
    return 1;
}
