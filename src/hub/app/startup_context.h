#pragma once
// What start-up learned and everything after it reads: the product, the
// language, the display and the settings read once. Filled by the
// application's start-up phases on the UI thread, then handed out as a
// const reference; it never changes while the main dialog runs.
#include <string>

struct StartupContext {
    std::string programPath;         // argv[0] as given
    std::string descriptorPath;      // "qv.pd" in the program folder
    std::string descriptorTag;       // "Lumivex" when the descriptor has none
    std::string descriptorId;        // the edition id
    std::string productDisplayName;
    std::string uiLanguage;
    std::string serverName;          // SET "srvName", default the computer name
    std::string docDir;              // the documents folder, prepared at start-up
    float pixelRatio = 1.0f;         // 96 / the display's horizontal DPI
    float uiScale = 1.0f;            // dpiScaleFromDpi
    bool classroomMode = false;      // the classroom server lies in the program folder

    float scaled(float length) const { return length * uiScale; }
};
