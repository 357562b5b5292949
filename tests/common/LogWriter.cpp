// Appends many lines to the run log of a folder, for the concurrency test:
// orv_log_writer FOLDER TAG COUNT PADDING. Starts once FOLDER/go exists.
#include "Messages.h"
#include "Program.h"

#include <QFile>
#include <QString>
#include <QThread>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: orv_log_writer FOLDER TAG COUNT PADDING\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString tag = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    const QString padding(std::atoi(argv[4]), 'x');
    orv::SetProgramFolder(folder);
    orv::SetProgramName("orv_log_writer");
    for (int waited = 0; !QFile::exists(folder + "/go"); ++waited) {
        if (waited > 30000) return 3;
        QThread::usleep(1000);
    }
    for (int i = 0; i < count; ++i) orv::WriteRunLog(QString("%1 %2 %3").arg(tag).arg(i).arg(padding));
    return orv::RunFailed() ? 1 : 0;
}
