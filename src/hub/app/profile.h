#pragma once
// The program's profile: sections SET, NET, DBG and Interop in the per-user
// settings file $XDG_CONFIG_HOME/Vantrel/<program name>.conf (mode 0600; it
// holds secrets). Every key of the system, its type and its default stand in
// one table here; a key that is absent reads as its default. Values are read
// where they are used, each time. Safe from any thread (each call opens its
// own settings object).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace profile {

enum class KeyType { integer, text };

// Defaults that depend on the machine or the deployment are computed when read.
enum class DynamicDefault { none, computerName, documentsFolder };

struct KeyInfo {
    const char* section;
    const char* key;
    KeyType type;
    int intDefault;
    const char* textDefault;
    DynamicDefault dynamicDefault;
};

// The whole table, in the order of the system's profile description.
const std::vector<KeyInfo>& keyTable();
const KeyInfo* findKey(const std::string& section, const std::string& key);

// The program name that names the profile file ("Quorvane3"); set once at
// start-up from the executable's name, before any other thread reads it.
void setProgramName(const std::string& name);
std::string programName();
std::filesystem::path profileFile();

// The descriptor tag that the documents-folder default is built from; set at
// start-up (start-up step 1), "Lumivex" until then.
void setDescriptorTag(const std::string& tag);
std::string descriptorTag();

// Reads with the table's default (or `fallback` for keys outside the table).
int getInt(const std::string& section, const std::string& key, std::optional<int> fallback = {});
std::string getString(const std::string& section, const std::string& key,
                      std::optional<std::string> fallback = {});
bool setInt(const std::string& section, const std::string& key, int value);
bool setString(const std::string& section, const std::string& key, const std::string& value);
bool contains(const std::string& section, const std::string& key);

// The machine's short name (host name up to the first dot).
std::string computerName();
// The user's documents folder (XDG), without trailing separator.
std::string userDocumentsFolder();

}  // namespace profile
