/*
 * Classifies files and export names by comparing the upper-cased suffix with fixed lists, without
 * opening the file. The suffix helper serves the import and the export side alike, so both treat
 * case and missing suffixes the same way.
 */
#include "whiteboard/documents/document_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace {

// The suffix after the last dot of the file name, upper-cased; empty without one.
std::string upperSuffix(const std::filesystem::path& file)
{
    // Only the file name is searched, so a dot in a folder name does not count.
    const std::string name = file.filename().string();
    const size_t dot = name.rfind('.');
    // A name ending in a dot, such as "notes.", has no suffix either.
    if (dot == std::string::npos || dot + 1 == name.size())
        return {};
    std::string suffix = name.substr(dot + 1);
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes of non-ASCII names can be.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return suffix;
}

template <size_t N>
bool isOneOf(const std::string& suffix, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), suffix) != names.end();
}

}  // namespace

DocumentKind documentKindOf(const std::filesystem::path& file)
{
    static constexpr std::array<std::string_view, 4> pictures{"JPG", "PNG", "BMP", "GIF"};
    static constexpr std::array<std::string_view, 2> pdfs{"PDF", "XPS"};
    static constexpr std::array<std::string_view, 6> office{"DOC", "DOCX", "PPT", "PPTX", "XLS", "XLSX"};
    const std::string suffix = upperSuffix(file);
    if (isOneOf(suffix, pictures))
        return DocumentKind::Picture;
    if (isOneOf(suffix, pdfs))
        return DocumentKind::Pdf;
    if (isOneOf(suffix, office))
        return DocumentKind::Office;
    return DocumentKind::None;
}

std::filesystem::path exportPathFor(const std::filesystem::path& chosen)
{
    const std::string suffix = upperSuffix(chosen);
    if (suffix == "PDF" || suffix == "ZIP")
        return chosen;
    // Appending keeps what follows an earlier dot: "board.v2" becomes "board.v2.zip", where
    // replacing the extension would lose "v2".
    std::filesystem::path withZip = chosen;
    withZip += ".zip";
    return withZip;
}

bool exportsAsZip(const std::filesystem::path& path)
{
    return upperSuffix(path) == "ZIP";
}
