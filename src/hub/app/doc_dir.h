#pragma once
// The documents folder (SET "DOC_DIR") and its tree: "Record", "Snapshot",
// "Recv" and ".temp". Default: the user's documents folder + "/" + the
// descriptor tag. An empty or relative stored value counts as absent, so
// nothing is ever created at the file-system root.
#include <string>

// The default folder for `tag` ("Lumivex" when empty).
std::string defaultDocDir(const std::string& tag);

// Creates the default folder when missing, then returns SET "DOC_DIR" with
// it as default. Safe from any thread.
std::string getDocDir();

// Start-up: reads DOC_DIR (with the default), writes it back, creates the
// four subfolders and removes ".temp/public" with its content (links inside
// are removed, not followed). Returns the folder.
std::string prepareDocumentsFolder();
