/*
 * Looks up texts in the product descriptor, an INI file that may come in several encodings. An
 * IniFile reads and decodes the file once in its constructor; each value() call then scans the
 * decoded text line by line, without an index. productInfo opens the file anew on each call and
 * tries the language section before the general one. A failed lookup gives an empty string, so
 * callers cannot tell a missing file from a blank value.
 */
#include "hub/app/product_descriptor.h"

#include <QString>
#include <QStringDecoder>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string decodeFile(const std::string& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The division drops an odd last byte: 7 bytes are a 2-byte BOM, two code units and one
        // byte left over.
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                                          static_cast<qsizetype>((bytes.size() - 2) / 2));
        return text.toStdString();
    }
    std::string body = bytes;
    if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return body.substr(3);
    // UTF-8 is tried first because its strict byte patterns rarely match other text by chance,
    // while GB18030 can decode UTF-8 bytes without an error into wrong characters.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
    if (!utf8.hasError())
        return body;
    // Descriptors written on Chinese Windows PCs use the ANSI code page.
    QStringDecoder gb("GB18030");
    if (gb.isValid()) {
        QString decoded = gb.decode(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
        if (!gb.hasError())
            return decoded.toStdString();
    }
    // Neither decoding fitted, or Qt has no GB18030 converter: keep the UTF-8 attempt, with
    // replacement characters for the bad bytes.
    return text.toStdString();
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool sameText(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Cuts UTF-8 text at `limit` characters.
std::string cutCharacters(const std::string& s, size_t limit)
{
    QString q = QString::fromStdString(s);
    if (static_cast<size_t>(q.size()) <= limit)
        return s;
    return q.left(static_cast<qsizetype>(limit)).toStdString();
}

}  // namespace

IniFile::IniFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text_ = decodeFile(bytes);
}

std::string IniFile::value(const std::string& section, const std::string& key) const
{
    std::istringstream lines(text_);
    std::string line;
    bool inSection = false;
    bool seenSection = false;
    while (std::getline(lines, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // This must run before inSection is worked out again: with [info] directly followed by
            // [INFO], the second block is then skipped.
            if (inSection)
                seenSection = true;  // the first matching section wins
            inSection = !seenSection && sameText(name, section);
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || !sameText(trim(t.substr(0, eq)), key))
            continue;
        std::string v = trim(t.substr(eq + 1));
        // Blanks were trimmed earlier, so those inside the quotes stay. The size check leaves a
        // lone quote as it is.
        if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
            v = v.substr(1, v.size() - 2);
        return cutCharacters(v, kMaxValueLength);
    }
    return {};
}

std::string productInfo(const std::string& descriptorPath, const std::string& key, const std::string& uiLanguage)
{
    IniFile descriptor(descriptorPath);
    std::string v = descriptor.value("info-" + uiLanguage, key);
    // A key that is present but blank in the language section falls back too.
    if (v.empty())
        v = descriptor.value("info", key);
    return v;
}

std::string editionDisplayName(const std::string& productName)
{
    // Customer editions whose product names are shortened for display. The
    // rows are brand names of the deployment; none ship with this build.
    struct Row { const char* product; const char* display; };
    static const Row kRows[] = {{nullptr, nullptr}};
    // The null row only fills the array; r.product is tested first because a std::string must not
    // be compared with a null pointer.
    for (const Row& r : kRows)
        if (r.product && productName == r.product)
            return r.display;
    return productName;
}
