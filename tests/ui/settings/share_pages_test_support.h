#pragma once
// Pieces of the download, share and about page tests: a program folder
// with its descriptor and documents folder, the log captured in a file,
// and QR codes read back with zbarimg from a widget's picture.
#include "platform/logger.h"
#include "settings_test_support.h"
#include "ui/settings/settings_config.h"

#include <QMessageBox>

#include <fstream>
#include <sstream>
#include <unistd.h>

// The texts read from the QR codes of `widget`'s picture, one a line; ""
// when there is none.
inline std::string readQrCodes(QWidget* widget, const std::filesystem::path& folder)
{
    const std::string file = (folder / "grab.png").string();
    widget->grab().toImage().save(QString::fromStdString(file), "PNG");
    std::string command = "/usr/bin/zbarimg --raw -q '" + file + "' 2>/dev/null";
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, p)) > 0)
            text.append(block, n);
        pclose(p);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A program folder (the current folder while it lives), its descriptor,
// the documents folder in SET "DOC_DIR", and the log in a file.
class ProgramFolder {
public:
    ProgramFolder()
        : program_(config_.root() / "program"), docs_(config_.root() / "docs"),
          logFile_(config_.root() / "log.txt"), logger_(logFile_, true)
    {
        ensureApplication();
        std::filesystem::create_directories(program_);
        std::filesystem::create_directories(docs_ / "Recv");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(program_);
        profile::setString("SET", "DOC_DIR", docs_.string());
        setAppLogger(&logger_);
    }
    ~ProgramFolder()
    {
        setAppLogger(nullptr);
        std::filesystem::current_path(previous_);
    }
    void descriptor(const std::string& infoLines) { writeText(program_ / "qv.pd", "[info]\n" + infoLines); }
    SettingsConfig settings(const std::string& edition = "x") const
    {
        SettingsConfig c;
        c.programDir = program_.string();
        c.descriptorPath = (program_ / "qv.pd").string();
        c.edition = edition;
        c.productName = "Hub Pro";
        return c;
    }
    std::string log() const { return readFile(logFile_); }
    const std::filesystem::path& program() const { return program_; }
    std::filesystem::path recv() const { return docs_ / "Recv"; }
    const std::filesystem::path& docs() const { return docs_; }
    const std::filesystem::path& root() const { return config_.root(); }
    QVariant stored(const char* key) const { return config_.profileValue("SET", key); }

private:
    PrivateConfig config_;
    std::filesystem::path program_, docs_, logFile_, previous_;
    Logger logger_;
};
