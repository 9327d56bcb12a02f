#pragma once
// Pagrelt's two document readers. Each renders the pages of one document in
// order, each fitted into `box` (pixels, aspect kept, white paper), hands
// every picture to `output` and returns a ConverterExit code: kConverterOk,
// kConverterPageCap after kMaxImportPages pages, or the reason it stopped
// (locked, damaged, output error). Pages already handed on stay written.
// Rendering thread only.
#include <QSize>

#include <filesystem>

class PagePictureWriter;

int renderPdfPages(const std::filesystem::path& input, QSize box, PagePictureWriter& output);
int renderXpsPages(const std::filesystem::path& input, QSize box, PagePictureWriter& output);

// The scale that fits a page of `width` x `height` (any unit) into `box`.
double fitScale(double width, double height, QSize box);
