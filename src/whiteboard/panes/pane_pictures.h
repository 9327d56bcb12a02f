#pragma once
// The pictures of the board's panes (toolbar buttons, the slider knob) as PNG
// files beside the board's own in the program folder's images/whiteboard/,
// looked up by their resource id. Loaded once by the library; UI thread.
#include <QImage>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct PanePictureFile {
    int resourceId;
    std::string fileName;
    int width;
    int height;
};

const std::vector<PanePictureFile>& panePictureFiles();

using PanePictures = std::map<int, QImage>;

// Loads every pane picture from `folder` (non-premultiplied ARGB32); false
// when one is missing or not of its size (the others are loaded all the same).
bool loadPanePictures(const std::filesystem::path& folder, PanePictures& pictures);
