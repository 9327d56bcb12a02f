/*
 * Counts the pictures an office document links to instead of embedding, and reports them on
 * stderr. countLinkedPictures reads a flat ODF file as one XML text and opens anything else as a
 * zip package, where part names choose between the OOXML and ODF rules. Both rules scan tags as
 * plain text through forEachTag and attribute, without an XML parser. A document that cannot be
 * opened counts as zero and so is not reported.
 */
#include "platform/office_linked_pictures.h"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Each part is read up to this size (a part that inflates beyond it is cut:
// what lies past it is not counted).
constexpr zip_uint64_t kPartCapBytes = 8u << 20;
// Entries past this number are not looked at.
constexpr int kMaxParts = 4096;

// The value of `name="..."` (or '...') inside one tag, empty when absent.
std::string_view attribute(std::string_view tag, std::string_view name)
{
    for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        // Whitespace must come before the name, or `Type` would also match the end of
        // `MyType="x"`.
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' || tag[at - 1] == '\r');
        size_t i = at + name.size();
        while (i < tag.size() && tag[i] == ' ')
            ++i;
        if (!starts || i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && tag[i] == ' ')
            ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
            continue;
        // The value ends at the same kind of quote that opened it, so it may contain the other
        // kind.
        const size_t end = tag.find(tag[i], i + 1);
        if (end == std::string_view::npos)
            return {};
        return tag.substr(i + 1, end - i - 1);
    }
    return {};
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Calls `each` with every start tag named `element` in `xml`.
template <typename Each>
void forEachTag(std::string_view xml, std::string_view element, Each each)
{
    const std::string open = "<" + std::string(element);
    for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        const size_t after = at + open.size();
        // Requiring whitespace here keeps "<Relationship" from matching the enclosing
        // "<Relationships" element.
        if (after >= xml.size() || !(xml[after] == ' ' || xml[after] == '\t' || xml[after] == '\n' || xml[after] == '\r'))
            continue;
        // A tag without its '>' was probably cut by the size cap, and no complete tag can follow
        // it.
        const size_t end = xml.find('>', after);
        if (end == std::string_view::npos)
            return;
        each(xml.substr(at, end - at));
    }
}

// OOXML: relationships of the image type whose target lies outside the package.
int linkedInRelationships(std::string_view xml)
{
    int count = 0;
    forEachTag(xml, "Relationship", [&](std::string_view tag) {
        // The comparison adds 0 or 1. Only the end of Type is checked because transitional and
        // strict OOXML use different URI prefixes.
        count += attribute(tag, "TargetMode") == "External" && endsWith(attribute(tag, "Type"), "/image");
    });
    return count;
}

// ODF: a picture whose reference is not a part of the package ("Pictures/...",
// "./..."): an absolute URL or path, or one that leaves the package.
bool outsidePackage(std::string_view href)
{
    if (href.empty() || href.front() == '#')
        return false;
    // A colon is taken as the sign of a URL scheme. "Pictures/a.png" stays inside, while
    // "file:/a.png", "/a.png" and "../a.png" count as outside.
    return href.find(':') != std::string_view::npos || href.front() == '/' || href.rfind("../", 0) == 0;
}

int linkedInOdf(std::string_view xml)
{
    int count = 0;
    for (const char* element : {"draw:image", "draw:fill-image"})
        forEachTag(xml, element, [&](std::string_view tag) { count += outsidePackage(attribute(tag, "xlink:href")); });
    return count;
}

// The cap bounds memory when a small entry inflates hugely. It is tested before each read, so the
// text can pass it by less than one buffer. An entry that cannot be opened gives an empty text,
// which counts as zero.
std::string readPart(zip_t* archive, zip_uint64_t index)
{
    std::string text;
    zip_file_t* part = zip_fopen_index(archive, index, 0);
    if (!part)
        return text;
    char buffer[65536];
    while (text.size() < kPartCapBytes) {
        const zip_int64_t n = zip_fread(part, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    zip_fclose(part);
    return text;
}

int linkedInPackage(const fs::path& document)
{
    int error = 0;
    zip_t* archive = zip_open(document.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return 0;
    int count = 0;
    const zip_int64_t parts = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < parts && i < kMaxParts; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name)
            continue;
        const std::string_view part(name);
        if (endsWith(part, ".rels"))
            count += linkedInRelationships(readPart(archive, static_cast<zip_uint64_t>(i)));
        else if (part == "content.xml" || part == "styles.xml")
            count += linkedInOdf(readPart(archive, static_cast<zip_uint64_t>(i)));
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return count;
}

// Matches .fodt, .fods, .fodp and the like: the dot, "fod" and one more character.
bool isFlatOdf(const fs::path& document)
{
    const std::string suffix = document.extension().string();
    return suffix.size() == 5 && suffix.rfind(".fod", 0) == 0;
}

}  // namespace

int countLinkedPictures(const fs::path& document)
{
    if (!isFlatOdf(document))
        return linkedInPackage(document);
    std::ifstream in(document, std::ios::binary);
    // Allocates the full cap up front, then trims to the bytes read. A missing file gives an empty
    // text and a count of zero.
    std::string text(kPartCapBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return linkedInOdf(text);
}

void reportLinkedPictures(const char* program, const fs::path& document)
{
    const int count = countLinkedPictures(document);
    if (count == 0)
        return;
    // A client names the file: no control character reaches the log.
    std::string name = document.filename().string();
    // A newline in the name becomes '?', so it cannot start a log line of its own. The cast keeps
    // bytes from 0x80 up out of the first test, which leaves UTF-8 names intact.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    std::fprintf(stderr, "%s: %s: %d linked picture%s left out, only embedded pictures are shown\n", program,
                 name.c_str(), count, count == 1 ? "" : "s");
    std::fflush(stderr);
}
