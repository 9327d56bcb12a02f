#pragma once
// What the board and its two converter programs agree on: the third argument
// each converter expects, the picture size the board asks for, the page cap
// and the exit codes. Both sides include this one header.
//
// The tokens only keep a converter from acting on a command line that was
// not meant for it; they are visible in the process list and are no access
// control.

// Varnocet <input document> <output PDF> <kOfficeConverterToken>
inline constexpr char kOfficeConverterToken[] = "{6E1D2C8A-4B7F-4E0A-9C35-8A1F0D72B4E6}";
// Pagrelt <input PDF or XPS> <output folder> <kPageConverterToken>
inline constexpr char kPageConverterToken[] = "{B3F47A90-1C6E-4D28-A5E1-73C0B9D4F21A}";
static_assert(sizeof(kOfficeConverterToken) == 39 && sizeof(kPageConverterToken) == 39);

// "WxH" in pixels: the board's size. Pagrelt fits each page into
// W x (H - kPageFitMarginPx), the board's picture area, so that an imported
// page fills it. Absent or unreadable: 1920 x 1080.
inline constexpr char kPageFitVariable[] = "PAGRELT_FIT";
inline constexpr int kPageFitMarginPx = 112;
inline constexpr int kDefaultFitWidthPx = 1920;
inline constexpr int kDefaultFitHeightPx = 1080;

// Pagrelt writes at most this many pages of one document.
inline constexpr int kMaxImportPages = 300;

// Pagrelt's pictures: "page-0001.png" on, each written as "<name>.part" and
// renamed when complete; the board never imports a ".part" file.
inline constexpr char kPagePictureFormat[] = "page-%04d.png";
inline constexpr char kPartialSuffix[] = ".part";

// Exit codes of both converters.
enum ConverterExit : int {
    kConverterOk = 0,
    kConverterFailed = 1,         // the conversion failed (Varnocet: no PDF came out)
    kConverterBadArguments = 2,   // not three arguments, or the wrong token: nothing is written
    kConverterPageCap = 3,        // Pagrelt: kMaxImportPages pages written, the rest left out
    kConverterNotADocument = 4,   // Pagrelt: neither PDF nor XPS by its content
    kConverterLocked = 5,         // Pagrelt: the PDF needs a password
    kConverterDamaged = 6,        // Pagrelt: the document could not be read or rendered
    kConverterOutputError = 7,    // a picture or the PDF could not be written
    kConverterTimedOut = 8,       // Varnocet: the office program ran past its limit and was killed
};
