// What any Qt widget program pays before its first line of work: the
// libraries loaded, the application object made and taken down.
#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return 0;
}
