#pragma once
// Opening a received or downloaded file by its type: pictures go onto the
// whiteboard (UM_BOARD_IMAGE to the main window), PowerPoint files to the
// PowerPoint controller with a request for slide images into ".temp", and
// the document, text, picture, audio and video types of an allow-list to the
// desktop (xdg-open, argument list, no shell). Anything else - scripts,
// .desktop files, packages, executables, names without extension - stays in
// its folder unopened ("not opened: %s"): nothing received is run.
//
// Threads: a worker-pool job or a download thread; never the UI thread.
#include <filesystem>
#include <string>

struct DispatchTargets;

enum class OpenKind { whiteboard, presentation, desktop, notOpened };

// The kind for a file name: its extension (the text after the last "."),
// compared ignoring case.
OpenKind openKindOf(const std::string& fileName);

void openReceivedFile(const std::filesystem::path& path, const DispatchTargets& targets);
