#pragma once
// The file-open dialog of the settings window, replaceable so that tests can
// answer it.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace orv {

// Shows a file-open dialog starting in `folder` with `filters` (Qt's
// "Name (*.ext)" form, the first one selected); the chosen full path, or
// nullopt when the user cancelled.
using OpenFileDialog =
    std::function<std::optional<QString>(QWidget* parent, const QString& folder, const QStringList& filters)>;

// Installs `dialog`; an empty function restores Qt's dialog.
void SetOpenFileDialog(OpenFileDialog dialog);
std::optional<QString> ShowOpenFileDialog(QWidget* parent, const QString& folder, const QStringList& filters);

} // namespace orv
