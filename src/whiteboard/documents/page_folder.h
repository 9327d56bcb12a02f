#pragma once
// The converters' output folders below the board's temporary folder. Any
// thread.
#include <filesystem>
#include <string>
#include <vector>

// Removes `folder` with its content and creates it empty (0700). False when
// it is not empty afterwards (or cannot be made): the caller must not use
// what it holds.
bool recreateEmptyFolder(const std::filesystem::path& folder);

// The regular files of `folder` that are complete pictures (no ".part"
// file), in natural order of their names: "page-2.png" before "page-10.png".
std::vector<std::filesystem::path> listPagePictures(const std::filesystem::path& folder);

// Natural order: runs of digits compare by value, the rest byte by byte.
bool naturalLess(const std::string& a, const std::string& b);
