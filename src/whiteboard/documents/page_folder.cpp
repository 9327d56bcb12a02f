/*
 * Prepares converter output folders and lists the pictures found in one. Emptying is judged by the
 * state afterwards rather than by each step's error, and the listing is sorted by the natural name
 * order defined here, so that pages come in number order without zero-padded names.
 */
#include "whiteboard/documents/page_folder.h"

#include "whiteboard/converters/converter_contract.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

bool recreateEmptyFolder(const fs::path& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    error.clear();
    fs::create_directory(folder, error);
    // symlink_status does not follow links, so a link standing in the folder's place is refused
    // even if it leads to a directory.
    if (!fs::is_directory(fs::symlink_status(folder, error)))
        return false;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    // Leftovers of a removal that failed halfway show up here.
    return fs::is_empty(folder, error) && !error;
}

// Digit runs are never converted to numbers, so a run of any length cannot overflow. For "page-2"
// and "page-10" the runs have 1 and 2 digits, so 2 comes first.
bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Compare the runs by value: skip leading zeros, then the longer
            // run is larger, then digit by digit.
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie]))
                ++ie;
            while (je < b.size() && digit(b[je]))
                ++je;
            size_t is = i, js = j;
            // Stops before the last digit, so "000" still compares as "0".
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            if (ie - is != je - js)
                return ie - is < je - js;
            const int order = a.compare(is, ie - is, b, js, je - js);
            if (order != 0)
                return order < 0;
            // Equal values: fewer leading zeros first, so the order is total.
            if (ie - i != je - j)
                return ie - i < je - j;
            i = ie;
            j = je;
            continue;
        }
        // Compared as unsigned, so bytes of non-ASCII characters sort after ASCII on every
        // platform.
        if (a[i] != b[j])
            return (unsigned char)a[i] < (unsigned char)b[j];
        ++i;
        ++j;
    }
    // One name is used up: the shorter comes first, and equal names give false, as std::sort
    // requires.
    return a.size() - i < b.size() - j;
}

std::vector<fs::path> listPagePictures(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    const std::string partial = kPartialSuffix;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code typeError;
        // is_regular_file() follows links, so links need the second test.
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError))
            continue;
        const std::string name = entry.path().filename().string();
        // The size test keeps the subtraction from wrapping on names shorter than the suffix.
        if (name.size() >= partial.size() && name.compare(name.size() - partial.size(), partial.size(), partial) == 0)
            continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return naturalLess(a.filename().string(), b.filename().string());
    });
    return files;
}
