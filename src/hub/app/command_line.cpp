/*
 * Reduces the argument list to a command word and its arguments, with separate treatment for none,
 * several, one prefixed link and one plain word.
 */
#include "hub/app/command_line.h"

#include "platform/quendra.h"

#include <QString>

using namespace quendra;

namespace {
constexpr const char* kPrefix = "Lumivex://";

bool startsWithPrefix(const std::string& text)
{
    return QString::fromStdString(text).startsWith(QString::fromLatin1(kPrefix), Qt::CaseInsensitive);
}
}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& argv)
{
    CommandLine result;
    if (argv.size() < 2)
        return result;
    // Several arguments are taken verbatim: the prefix is neither looked for nor removed, and case
    // is kept.
    if (argv.size() > 2) {
        result.command = argv[1];
        result.arguments = argv;
        result.count = static_cast<int>(argv.size());
        return result;
    }
    const std::string& arg = argv[1];
    const size_t prefixLength = std::string(kPrefix).size();
    if (arg.size() >= prefixLength && startsWithPrefix(arg)) {
        std::vector<std::string> pieces;
        strSplit(arg, ",", pieces);
        if (pieces.size() == 1)
            strSplit(arg, " ", pieces);
        std::string first = pieces.empty() ? std::string() : pieces[0];
        if (startsWithPrefix(first))
            first = first.substr(prefixLength);
        result.command = QString::fromStdString(first).toLower().toStdString();
        result.arguments.push_back(argv[0]);
        result.arguments.push_back(result.command);
        for (size_t i = 1; i < pieces.size(); ++i)
            result.arguments.push_back(pieces[i]);
        result.count = static_cast<int>(result.arguments.size());
    } else {
        // The arguments list stays empty here, so count is not its size.
        result.command = arg;
        result.count = 2;
    }
    return result;
}
