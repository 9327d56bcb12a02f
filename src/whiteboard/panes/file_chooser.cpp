/*
 * Shows Qt's static file dialogs and hands the choice back as a filesystem path.
 */
#include "whiteboard/panes/file_chooser.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace {
// Qt reports a cancelled dialog as an empty string, which becomes the empty path callers test for.
std::filesystem::path toPath(const QString& chosen)
{
    return chosen.isEmpty() ? std::filesystem::path() : std::filesystem::path(chosen.toStdString());
}
}  // namespace

// Qt's static dialogs keep the overwrite prompt on and never change the
// working folder.
std::filesystem::path QtFileChooser::chooseOpenFile(QWidget* parent, const QString& filter, const QString& folder)
{
    const QString start = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : folder;
    return toPath(QFileDialog::getOpenFileName(parent, QString(), start, filter));
}

// `proposed` goes in unchanged and may carry a folder or just a name.
std::filesystem::path QtFileChooser::chooseSaveFile(QWidget* parent, const QString& proposed, const QString& filter)
{
    return toPath(QFileDialog::getSaveFileName(parent, QString(), proposed, filter));
}
