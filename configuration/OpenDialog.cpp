/*
 * Asks the user for a file to open, through the installed function if there is one and through
 * Qt's modal dialog otherwise. The choice rests on one variable shared by the whole program, so an
 * installed function answers until it is replaced.
 */
#include "OpenDialog.h"

#include <QFileDialog>

namespace orv {

namespace {
OpenFileDialog g_dialog;

std::optional<QString> qtOpenFileDialog(QWidget* parent, const QString& folder, const QStringList& filters) {
    QFileDialog dialog(parent, QString(), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // first() must not be called on an empty list.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}
} // namespace

void SetOpenFileDialog(OpenFileDialog dialog) { g_dialog = std::move(dialog); }

std::optional<QString> ShowOpenFileDialog(QWidget* parent, const QString& folder, const QStringList& filters) {
    if (g_dialog) return g_dialog(parent, folder, filters);
    return qtOpenFileDialog(parent, folder, filters);
}

} // namespace orv
