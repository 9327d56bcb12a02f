#pragma once
// The desktop actions of the presentation controller on Linux: xdg-open,
// the process manager's repair call and the slide-show window of
// LibreOffice ("soffice.bin") or WPS ("wpp") on the X display.
#include "ui/ppt/ppt_controller.h"

#include <string>
#include <vector>

namespace ppt {

class LinuxPptDesktop : public PptDesktop {
public:
    // `showTitles`: texts one of which the show window's title holds.
    LinuxPptDesktop(std::string programFolder,
                    std::vector<std::string> showTitles = {"Presenting: ", "\xE5\xB9\xBB\xE7\x81\xAF\xE7\x89\x87\xE6\x94\xBE\xE6\x98\xA0"});
    void openWithShell(const std::string& path) override;
    void repairPresentationProgram() override;
    void raiseShowWindow() override;

private:
    std::string programFolder_;
    std::vector<std::string> showTitles_;
};

}  // namespace ppt
