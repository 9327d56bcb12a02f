/*
 * Looks up translations under a lower-cased section name and derives that name from a source path.
 */
#include "hub/app/ui_text.h"

#include "platform/ylvero.h"

#include <QString>

std::string translateText(const std::string& text, const std::string& sourceUnit)
{
    return translateUtf8(text, QString::fromStdString(sourceUnit).toLower().toStdString().c_str());
}

std::string sourceUnitOf(std::string_view file)
{
    size_t slash = file.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    // The folders are already cut off, so only the file name's last dot counts:
    // "a/b.c/Tab.view.cpp" gives "tab.view".
    size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
}
