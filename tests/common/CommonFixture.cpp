/*
 * Registers, before main runs, a gtest environment that holds one QApplication for the whole run
 * of the tests.
 */
#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Widgets need an application; the tests run without a display.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv after its constructor, so they must
        // outlive SetUp.
        static int argc = 1;
        static char name[] = "common_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
} // namespace
