#pragma once
// UI texts are written in Chinese in the code and pass through translateText
// with the lower-cased name of the calling source file as section.
// TR("...") does that for the file it is written in. UI thread only.
#include <string>
#include <string_view>

std::string translateText(const std::string& text, const std::string& sourceUnit);

// "src/hub/app/Main_Dialog.cpp" -> "main_dialog".
std::string sourceUnitOf(std::string_view file);

#define TR(text) translateText((text), sourceUnitOf(__FILE__))
