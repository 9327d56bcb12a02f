/*
 * Creates and removes a desktop entry file that starts a program with the session.
 * writeAutostartEntry() builds the text through escapeValue() and desktopExecArgument(), writes it
 * beside the target and renames it into place. The filesystem calls that touch the disk take an
 * error code, so their failures come back as return values and not as exceptions. The program path
 * comes from the caller; autostartProgram() can pick it.
 */
#include "ui/settings/autostart.h"

#include "platform/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The string escape of a desktop entry value: backslash and line breaks.
std::string escapeValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

}  // namespace

fs::path autostartEntryPath()
{
    return userConfigFolder() / "autostart" / "Lumivex.desktop";
}

std::string desktopExecArgument(const std::string& argument)
{
    // Quoting comes first, as its backslashes must be doubled too: /opt/a$b% becomes "/opt/a\$b%",
    // then "/opt/a\\$b%", and at last "/opt/a\\$b%%".
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : escapeValue(quoted)) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

std::string autostartProgram(const std::string& programDir, const std::string& programName)
{
    const fs::path manager = fs::path(programDir) / "Orvento";
    std::error_code ec;
    if (fs::is_regular_file(manager, ec))
        return manager.string();
    return (fs::path(programDir) / programName).string();
}

bool writeAutostartEntry(const std::string& displayName, const std::string& program, std::string& error)
{
    const fs::path file = autostartEntryPath();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // In the same folder, so the rename stays on one file system; the process id keeps two
    // processes from writing to one temporary file.
    const fs::path temporary = file.string() + ".new." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
            return false;
        }
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << escapeValue(displayName.empty() ? std::string("Lumivex") : displayName) << "\n"
            << "Exec=" << desktopExecArgument(program) << " -start\n";
        // Pushes the buffered text out now, so that a full disk shows here and not after the
        // rename.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        // Built before the remove below, which overwrites `ec`.
        error = "cannot rename to " + file.string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool removeAutostartEntry()
{
    std::error_code ec;
    // A missing entry is no error here; the result rests on the check after it.
    fs::remove(autostartEntryPath(), ec);
    return !fs::exists(autostartEntryPath(), ec);
}
