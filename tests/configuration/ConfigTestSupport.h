#pragma once
// What every OrvConfig window test needs: a temporary host folder as the
// program folder, recorded message boxes, Portuguese unless a test asks.
#include "HostFolder.h"
#include "Messages.h"
#include "OpenDialog.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "frmConfig.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace orv::test {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(host.programs());
        SetCommandLine(QString());
        // The missing-text file lands in the current folder.
        previousDir = QDir::currentPath();
        QDir::setCurrent(host.programs());
    }
    void TearDown() override {
        SetOpenFileDialog({});
        QDir::setCurrent(previousDir);
    }

    // A settings window after its start-up, as OrvConfig's main builds it: in
    // the language of the host folder's cfglan.ini, on the given terminal
    // (the real link when none is given).
    std::unique_ptr<frmConfig> openWindow(std::unique_ptr<TerminalControl> terminal = nullptr) {
        auto form =
            std::make_unique<frmConfig>(Translator::Load(), terminal ? std::move(terminal) : CreateTerminalLink());
        form->Form_Load(CommandLine());
        return form;
    }
    // A settings window on a scripted terminal that the test keeps a handle to.
    std::unique_ptr<frmConfig> openScripted(ScriptedTerminal*& terminal) {
        QStringList commands = ScriptedTerminal::ConnectionOps();
        commands << "SetStandardMessage"
                 << "FormatTerminal"
                 << "LoadOperationLog"
                 << "ReadOperationLogEntry"
                 << "ClearOperationLog";
        auto owned = std::make_unique<ScriptedTerminal>(commands);
        terminal = owned.get();
        return openWindow(std::move(owned));
    }

    static void setTcp(frmConfig& f, const QString& address, int port, const QString& number = "1") {
        f.cboTipoCom->setCurrentIndex(1);
        f.txtNrEquipamento->setText(number);
        f.txtX->setText(address);
        f.txtPorta->setText(QString::number(port));
    }

    QByteArray settingsFile(int n) const {
        return host.readProgramFile(QString("Config%1.cfg").arg(n, 3, 10, QChar('0')));
    }

    // Runs `use` on the first modal window of type W once it is on screen
    // (after its load, which lets events run); after `timeoutMs` closes
    // whatever modal window is open, so that a test never hangs. Watches
    // until the returned timer goes out of scope.
    template <typename W>
    static std::unique_ptr<QTimer> whenModalShown(std::function<void(W*)> use, int timeoutMs = 30000) {
        auto poll = std::make_unique<QTimer>();
        QTimer* p = poll.get();
        QElapsedTimer started;
        started.start();
        QObject::connect(p, &QTimer::timeout, p, [p, started, use, timeoutMs] {
            auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
            if (w && w->isVisible()) {
                p->stop();
                use(w);
            } else if (started.elapsed() > timeoutMs) {
                p->stop();
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            }
        });
        p->start(10);
        return poll;
    }

    HostFolder host;
    RecordingMessageBoxes boxes;
    QString previousDir;
};

} // namespace orv::test
