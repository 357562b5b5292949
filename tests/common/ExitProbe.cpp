// A small program for the end-at-once tests: orv_exit_probe MODE [ARGS...].
// Its window's handlers end the program in the ways the programs do.
#include "Messages.h"
#include "Application.h"
#include "Program.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {
// A real click, delivered by the event loop.
void postClick(QPushButton* button) {
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    return orv::RunProgram(argc, argv, "orv_exit_probe", [mode] {
        if (mode == "args") {
            say(qPrintable(orv::CommandLine()));
            return;
        }
        if (mode == "formload") orv::EndProgram(5);

        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        auto* first = new QPushButton("Primeiro", window);
        auto* second = new QPushButton("Segundo", window);
        layout->addWidget(first);
        layout->addWidget(second);
        window->show();
        // Never hang a test: give up after a while with a status of its own.
        QTimer::singleShot(20000, [] {
            say("timeout");
            QCoreApplication::exit(99);
        });

        if (mode == "idle") return; // a window waiting for its user

        if (mode == "click") {
            QObject::connect(first, &QPushButton::clicked, [] {
                say("clicked");
                orv::EndProgram(3);
            });
        } else if (mode == "nested") {
            // The first handler runs a long loop that lets events run; one of
            // them ends the program, and the loop must not go on.
            QObject::connect(second, &QPushButton::clicked, [] { orv::EndProgram(4); });
            QObject::connect(first, &QPushButton::clicked, [second] {
                postClick(second);
                for (int i = 0; i < 1000; ++i) orv::LetPendingEventsRun();
                say("continued");
            });
        } else if (mode == "failed0") {
            QObject::connect(first, &QPushButton::clicked, [] {
                orv::MarkRunFailed();
                orv::EndProgram(0);
            });
        } else if (mode == "close") {
            QObject::connect(first, &QPushButton::clicked, window, &QWidget::close);
        } else {
            say("unknown mode");
            orv::EndProgram(2);
        }
        postClick(first);
    });
}
