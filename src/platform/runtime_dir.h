#pragma once
// The per-user runtime folder for locks and sockets: $XDG_RUNTIME_DIR, else
// /tmp/quorvane3-<uid>, created 0700. Empty when the folder is unusable (not
// ours, or open to others).
#include <filesystem>

std::filesystem::path runtimeFolder();
