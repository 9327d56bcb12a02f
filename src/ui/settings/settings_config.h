#pragma once
// What the settings dialog and its pages show of the program, read once by
// the program when it creates the dialog.
#include <string>

struct SettingsConfig {
    std::string programDir;      // the program folder, no trailing separator
    std::string descriptorPath;  // the product descriptor qv.pd
    std::string edition;         // the descriptor's "id"
    std::string productName;     // the edition's display name
    double uiScale = 1.0;        // the application's UI scale factor
    std::string uiLanguage;      // "zh-CN", "en-US", ...: picks the descriptor's "info-" section
};
