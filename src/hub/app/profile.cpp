/*
 * Reads and writes the per-user settings and supplies defaults for what is not stored. Each access
 * builds the file path from the current program name, opens its own SettingsFile and closes it
 * again, so nothing is cached and a change shows at the next read. Reads try the stored value,
 * then the caller's fallback, then kTable. The program name and descriptor tag are the only
 * changeable state shared between calls, and both should be set before the values that depend on
 * them are read.
 */
#include "hub/app/profile.h"

#include "platform/settings_file.h"

#include <QStandardPaths>

#include <mutex>
#include <unistd.h>

namespace profile {

namespace {

// Guards g_programName and g_tag. It is held only while a string is copied or assigned, not during
// file access. It is not recursive, so programName() and descriptorTag() must not be called with
// it held.
std::mutex g_nameMutex;
std::string g_programName = "Quorvane3";
std::string g_tag = "Lumivex";

// Deployment settings: the FTP account's password announced to clients, and
// the client limit announced in classroom mode (a classroom of 60 seats).
constexpr const char* kDefaultFtpPassword = "zebqunol";
constexpr int kDefaultClassroomClientLimit = 60;

// Integer rows keep their default in intDefault and leave textDefault null; text rows do the
// reverse, with 0 as intDefault. An absent key read through the wrong getter thus gives 0 or an
// empty string, not its default.
const std::vector<KeyInfo> kTable = {
    {"SET", "language", KeyType::text, 0, "zh-CN", DynamicDefault::none},
    {"SET", "srvName", KeyType::text, 0, "", DynamicDefault::computerName},
    {"SET", "DOC_DIR", KeyType::text, 0, "", DynamicDefault::documentsFolder},
    {"SET", "SHOW_CURSOR", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"SET", "CURSOR", KeyType::integer, 9, nullptr, DynamicDefault::none},
    {"SET", "CURSOR_PATH", KeyType::text, 0, "", DynamicDefault::none},
    {"SET", "AUTO_HIDE", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"SET", "AUTO_RUN", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"SET", "MAINWND", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"SET", "lastfile", KeyType::text, 0, "", DynamicDefault::none},
    {"SET", "BRUSH_SIZE", KeyType::integer, 5, nullptr, DynamicDefault::none},
    {"SET", "FRAME_RATE", KeyType::integer, 20, nullptr, DynamicDefault::none},
    {"SET", "QUALITY", KeyType::integer, 1, nullptr, DynamicDefault::none},
    {"SET", "RECORD_FRAME_RATE", KeyType::integer, 10, nullptr, DynamicDefault::none},
    {"SET", "RECORD_QUALITY", KeyType::integer, 1, nullptr, DynamicDefault::none},
    {"SET", "WATERMARK", KeyType::text, 0, "", DynamicDefault::none},
    {"SET", "CAMERAWIDTH", KeyType::integer, 400, nullptr, DynamicDefault::none},
    {"SET", "CAMERAHEIGHT", KeyType::integer, 300, nullptr, DynamicDefault::none},
    {"SET", "CAMERAX", KeyType::integer, 10000, nullptr, DynamicDefault::none},
    {"SET", "CAMERAY", KeyType::integer, 10000, nullptr, DynamicDefault::none},
    {"SET", "PHOTO_MAX_MB", KeyType::integer, 64, nullptr, DynamicDefault::none},
    {"SET", "lastClearTemp", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"SET", "ShareFile", KeyType::text, 0, "", DynamicDefault::none},
    {"SET", "Kelvaro", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"SET", "VAP_KEY", KeyType::text, 0, "90817263", DynamicDefault::none},
    {"SET", "ftpPassword", KeyType::text, 0, kDefaultFtpPassword, DynamicDefault::none},
    {"SET", "classroomClientLimit", KeyType::integer, kDefaultClassroomClientLimit, nullptr, DynamicDefault::none},
    {"NET", "bindIp", KeyType::text, 0, "0.0.0.0", DynamicDefault::none},
    {"NET", "urlMaxMB", KeyType::integer, 1024, nullptr, DynamicDefault::none},
    {"DBG", "on", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"DBG", "file", KeyType::integer, 0, nullptr, DynamicDefault::none},
    {"Interop", "TRKHWND", KeyType::integer, 0, nullptr, DynamicDefault::none},
};

QString keyName(const std::string& section, const std::string& key)
{
    return QString::fromStdString(section + "/" + key);
}

std::string dynamicDefault(DynamicDefault which)
{
    switch (which) {
    case DynamicDefault::computerName:
        return computerName();
    case DynamicDefault::documentsFolder:
        // With the documents folder /home/u/Documents and the tag Lumivex this gives
        // /home/u/Documents/Lumivex. A later change of the tag moves the default, but not a stored
        // DOC_DIR.
        return userDocumentsFolder() + "/" + descriptorTag();
    case DynamicDefault::none:
        break;
    }
    return {};
}

}  // namespace

const std::vector<KeyInfo>& keyTable() { return kTable; }

// Matches with case and returns null for an unlisted key. The pointer leads into the constant
// table, so callers need not free it.
const KeyInfo* findKey(const std::string& section, const std::string& key)
{
    for (const KeyInfo& k : kTable)
        if (section == k.section && key == k.key)
            return &k;
    return nullptr;
}

void setProgramName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    // Later calls use the file of the new name; values stored under the old one are not carried
    // over.
    g_programName = name;
}

std::string programName()
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    return g_programName;
}

std::filesystem::path profileFile() { return userConfigFolder() / "Vantrel" / (programName() + ".conf"); }

void setDescriptorTag(const std::string& tag)
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_tag = tag.empty() ? "Lumivex" : tag;
}

std::string descriptorTag()
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    return g_tag;
}

int getInt(const std::string& section, const std::string& key, std::optional<int> fallback)
{
    int def = fallback.value_or(0);
    // A caller's fallback wins even for a listed key; the table is asked only when none is given.
    if (!fallback)
        if (const KeyInfo* k = findKey(section, key))
            def = k->intDefault;
    SettingsFile file(profileFile());
    QVariant v = file.settings().value(keyName(section, key));
    bool ok = false;
    // Both an absent key and text that is no integer leave ok false and give the default:
    // BRUSH_SIZE stored as "abc" reads as 5. A stored 0 is a real value and is returned.
    int value = v.toInt(&ok);
    return ok ? value : def;
}

std::string getString(const std::string& section, const std::string& key, std::optional<std::string> fallback)
{
    SettingsFile file(profileFile());
    QVariant v = file.settings().value(keyName(section, key));
    // Only an absent key is invalid. A stored empty string counts as a value and hides the
    // default.
    if (v.isValid())
        return v.toString().toStdString();
    if (fallback)
        return *fallback;
    if (const KeyInfo* k = findKey(section, key)) {
        // Checked before textDefault, because the rows with a computed default hold an empty text
        // there.
        if (k->dynamicDefault != DynamicDefault::none)
            return dynamicDefault(k->dynamicDefault);
        // Integer rows have a null textDefault, from which a std::string must not be built.
        return k->textDefault ? k->textDefault : "";
    }
    return {};
}

bool setInt(const std::string& section, const std::string& key, int value)
{
    SettingsFile file(profileFile());
    file.settings().setValue(keyName(section, key), value);
    // The result is that of writing to disk. Neither setter checks the key or its type against the
    // table.
    return file.sync();
}

bool setString(const std::string& section, const std::string& key, const std::string& value)
{
    SettingsFile file(profileFile());
    file.settings().setValue(keyName(section, key), QString::fromStdString(value));
    return file.sync();
}

bool contains(const std::string& section, const std::string& key)
{
    SettingsFile file(profileFile());
    // Looks at the file alone, so a key that reads as its table default is still reported as
    // absent.
    return file.settings().contains(keyName(section, key));
}

std::string computerName()
{
    // The zeroed buffer and the length of one less keep a final zero byte even if the name is cut
    // to fit.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    std::string n(name);
    size_t dot = n.find('.');
    if (dot != std::string::npos)
        n.resize(dot);
    if (n.size() > 63)  // the name buffer held 64 characters
        n.resize(63);
    // A host name that starts with a dot is empty after the cut above, so it needs the substitute
    // too.
    return n.empty() ? "localhost" : n;
}

std::string userDocumentsFolder()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QString::fromLocal8Bit(qgetenv("HOME")) + "/Documents";
    std::string d = docs.toStdString();
    // Callers append "/" themselves, so trailing ones go; the size check keeps a bare "/" from
    // becoming empty.
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    return d;
}

}  // namespace profile
