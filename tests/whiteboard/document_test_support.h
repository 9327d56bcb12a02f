#pragma once
// Documents made at test time for the import and export tests: PDFs drawn
// with QPdfWriter (one solid colour per page), empty and locked PDFs, a hand-built
// XPS package, and reading back PNGs and ZIP archives.
#include "wb_test_support.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <podofo/podofo.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A PDF of 960 x 540 pt pages, page i filled with colours[i].
inline void writeColourPdf(const std::filesystem::path& path, const std::vector<QColor>& colours)
{
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(960, 540), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    for (size_t i = 0; i < colours.size(); ++i) {
        if (i > 0)
            writer.newPage();
        p.fillRect(QRect(0, 0, 960, 540), colours[i]);
    }
}

// A PDF of `pages` empty 960 x 540 pt pages, written without drawing them
// (drawing hundreds of pages costs seconds under a sanitizer).
inline void writeBlankPdf(const std::filesystem::path& path, int pages)
{
    PoDoFo::PdfMemDocument document;
    for (int i = 0; i < pages; ++i)
        document.CreatePage(PoDoFo::PdfRect(0, 0, 960, 540));
    document.Write(path.c_str());
}

// A one-page PDF that opens only with a password (AES-256: the system's
// OpenSSL has no RC4 for the older kinds).
inline void writeLockedPdf(const std::filesystem::path& path)
{
    PoDoFo::PdfMemDocument document;
    document.CreatePage(PoDoFo::PdfRect(0, 0, 200, 200));
    document.SetEncrypted("user-secret", "owner-secret", PoDoFo::PdfEncrypt::ePdfPermissions_Print,
                          PoDoFo::PdfEncrypt::ePdfEncryptAlgorithm_AESV3, PoDoFo::PdfEncrypt::ePdfKeyLength_256);
    document.Write(path.c_str());
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A minimal XPS package: one fixed document of 960 x 540 pages (1/96 inch),
// page i one path filled with argbColours[i] ("#AARRGGBB").
inline bool writeColourXps(const std::filesystem::path& path, const std::vector<std::string>& argbColours)
{
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    std::vector<std::string> keep;  // zip sources point into these until zip_close
    keep.reserve(8 + argbColours.size());
    auto add = [&](const std::string& name, std::string text) {
        keep.push_back(std::move(text));
        zip_source_t* s = zip_source_buffer(zip, keep.back().data(), keep.back().size(), 0);
        return s && zip_file_add(zip, name.c_str(), s, ZIP_FL_OVERWRITE) >= 0;
    };
    bool ok = add("[Content_Types].xml",
                  R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                  R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                  R"(<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>)"
                  R"(<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>)"
                  R"(<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/></Types>)");
    ok = ok && add("_rels/.rels",
                   R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation")"
                   R"( Target="/FixedDocSeq.fdseq" Id="R0"/></Relationships>)");
    ok = ok && add("FixedDocSeq.fdseq", R"(<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">)"
                                        R"(<DocumentReference Source="/Documents/1/FixedDoc.fdoc"/></FixedDocumentSequence>)");
    std::string pages;
    for (size_t i = 0; i < argbColours.size(); ++i) {
        const std::string name = "Pages/" + std::to_string(i + 1) + ".fpage";
        pages += R"(<PageContent Source=")" + name + R"("/>)";
        ok = ok && add("Documents/1/" + name,
                       R"(<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="960" Height="540" xml:lang="en-US">)"
                       R"(<Path Data="M 0,0 L 960,0 960,540 0,540 Z" Fill=")" +
                           argbColours[i] + R"("/></FixedPage>)");
    }
    ok = ok && add("Documents/1/FixedDoc.fdoc",
                   R"(<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">)" + pages + "</FixedDocument>");
    if (!ok) {
        zip_discard(zip);
        return false;
    }
    return zip_close(zip) == 0;
}

// The names of a folder's entries, sorted.
inline std::vector<std::string> entryNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry of a ZIP archive: name and decoded picture.
inline std::vector<std::pair<std::string, QImage>> readZipPictures(const std::filesystem::path& path)
{
    std::vector<std::pair<std::string, QImage>> out;
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, zip_uint64_t(i), 0, &st);
        std::string bytes(size_t(st.size), '\0');
        zip_file_t* f = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (f) {
            zip_fread(f, bytes.data(), bytes.size());
            zip_fclose(f);
        }
        out.emplace_back(st.name, QImage::fromData(QByteArray::fromStdString(bytes), "PNG"));
    }
    zip_close(zip);
    return out;
}

// The colour at the centre of a picture, as 0xAARRGGBB.
inline uint32_t centreColour(const QImage& picture)
{
    return picture.pixel(picture.width() / 2, picture.height() / 2);
}

inline bool colourNear(uint32_t a, uint32_t b, int tolerance = 6)
{
    auto near = [tolerance](int x, int y) { return std::abs(x - y) <= tolerance; };
    return near(qRed(a), qRed(b)) && near(qGreen(a), qGreen(b)) && near(qBlue(a), qBlue(b));
}
