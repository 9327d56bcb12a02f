#pragma once
// Pictures that an office document links instead of embedding, which the
// office profile (office_user_profile.h) leaves out. Read from the document's
// own parts: OOXML relationships (.pptx, .docx, .xlsx and their kin) and ODF
// content and styles, zipped or flat. Any thread.
#include <filesystem>

// The number of picture links in `document`; 0 for a document without any,
// one that cannot be read and formats whose links are not looked at (the
// binary .ppt, .doc and .xls). Reads at most a few megabytes of each part.
int countLinkedPictures(const std::filesystem::path& document);

// When `document` links pictures, one line on standard error, as
// "<program>: <file name>: N linked picture(s) left out, only embedded
// pictures are shown". Never the links themselves: they may carry a secret.
void reportLinkedPictures(const char* program, const std::filesystem::path& document);
