#pragma once
// The product descriptor "qv.pd": a read-only INI file beside the program,
// read with the rules of the Windows profile functions: sections and keys
// compared without case, the first occurrence wins, blanks around names and
// values trimmed, one pair of surrounding quotes stripped, ';' starts a
// comment only at the start of a line, values cut at 2047 characters. The
// file may be UTF-16LE with its BOM, UTF-8 (with or without BOM), or GB18030.
// A missing file, section or key reads as the empty string.
#include <string>

class IniFile {
public:
    static constexpr size_t kMaxValueLength = 2047;

    // Reads the whole file now; a missing or unreadable file is empty.
    explicit IniFile(const std::string& path);
    std::string value(const std::string& section, const std::string& key) const;

private:
    std::string text_;  // the file as UTF-8
};

// `key` from section "info-" + `uiLanguage`, or from "info" when that is empty.
std::string productInfo(const std::string& descriptorPath, const std::string& key,
                        const std::string& uiLanguage);

// Shorter display names of customer editions; other names come back unchanged.
std::string editionDisplayName(const std::string& productName);
