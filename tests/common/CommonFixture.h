#pragma once
// In-process tests of the common services: a temporary host folder (the
// programs' folder inside the host's), used as program folder and current
// folder, and the program context put back afterwards. The language and the
// messages are values each test builds, as a program's main does.
#include "Messages.h"
#include "Program.h"
#include "TerminalSettings.h"
#include "Translation.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {

class CommonTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString parent, programs;

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        parent = tmp.path() + "/host";
        programs = parent + "/programs";
        ASSERT_TRUE(QDir().mkpath(programs));
        savedFolder_ = ProgramFolder();
        savedCwd_ = QDir::currentPath();
        SetProgramFolder(programs);
        QDir::setCurrent(programs);
        SetProgramName("OrvTeste");
        SetCommandLine(QString());
        resetState();
    }
    void TearDown() override {
        resetState();
        QDir::setCurrent(savedCwd_);
        SetProgramFolder(savedFolder_);
    }

    // The language a test speaks (Portuguese unless useLanguage chose one).
    Translator translator;
    // Boxes, or in silent mode the run log, in the test's language.
    Messages messages(bool silent = false) const { return Messages(silent, translator); }

    void resetState() {
        translator = Translator();
        ResetRunFailed();
    }

    static void writeFile(const QString& path, const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(content);
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // cfglan.ini in the host's folder, then the language it sets.
    void useLanguage(const QByteArray& cfglan) {
        writeFile(parent + "/cfglan.ini", cfglan);
        translator = Translator::Load();
    }

    QString runLog() const { return programs + "/Log-orvel.txt"; }
    QString missingTexts() const { return programs + "/tessalon-trad.txt"; }

private:
    QString savedFolder_, savedCwd_;
};

} // namespace orv::test
