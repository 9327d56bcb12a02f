#pragma once
// The open and save dialogs of the menu pane behind one interface, so that
// tests give the answer. UI thread only; both calls block in a modal
// dialog and return an empty path when the user cancels.
#include <QString>

#include <filesystem>

class QWidget;

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // `filter` in Qt's form: "Name (*.a *.b);;Other (*.c)". Opens in
    // `folder` (empty: the user's documents folder).
    virtual std::filesystem::path chooseOpenFile(QWidget* parent, const QString& filter, const QString& folder) = 0;
    // Opens on `proposed` (a full path or a bare name); an existing file is
    // confirmed before it is chosen.
    virtual std::filesystem::path chooseSaveFile(QWidget* parent, const QString& proposed, const QString& filter) = 0;
};

// QFileDialog's own dialogs; the process's working folder is left alone.
class QtFileChooser : public FileChooser {
public:
    std::filesystem::path chooseOpenFile(QWidget* parent, const QString& filter, const QString& folder) override;
    std::filesystem::path chooseSaveFile(QWidget* parent, const QString& proposed, const QString& filter) override;
};
