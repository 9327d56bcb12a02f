// Prints pages per second of a document import: a 50-page PDF of 1920 x 1080
// pt pages made at run time with QPdfWriter (gradients, shapes and text on
// each), imported by a 1920 x 1080 board (the whole import: Pagrelt, then
// the pages built), beside Pagrelt alone and pdftoppm at the same picture
// size on the same file, in one run. Each figure is the best of three runs.
// Run with QT_QPA_PLATFORM=offscreen from any folder (Pagrelt is taken from
// the build's bin/).
#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/documents/converter_runner.h"
#include "whiteboard/documents/page_folder.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QStandardPaths>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Measures how fast a PDF becomes board pages, with three figures taken from one generated file.
// main writes the document into a temporary folder, then hands each way of converting it to
// bestSeconds as a function that returns whether it succeeded, and report prints the outcome. A
// negative time stands for failure throughout, so the pdftoppm time, taken first, serves as the
// reference for the later two only when it is positive.
constexpr int kPages = 50;
constexpr int kRuns = 3;
constexpr int kBoardWidth = 1920, kBoardHeight = 1080;

// At 72 dots per inch one painter unit is one point, so the board's sizes serve unchanged as page
// coordinates. The painter is declared after the writer and so is destroyed first, which ends the
// painting while the writer still exists.
void writeDocument(const fs::path& path)
{
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(kBoardWidth, kBoardHeight), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    for (int i = 0; i < kPages; ++i) {
        // The writer starts with its first page open; a newPage before page 0 would add a blank
        // one, and the picture counts checked in main would no longer match kPages.
        if (i > 0)
            writer.newPage();
        QLinearGradient g(0, 0, kBoardWidth, kBoardHeight);
        // Hues wrap at 360: page index 10 gets 370 % 360 = 10 here and 490 % 360 = 130 at the far
        // corner.
        g.setColorAt(0, QColor::fromHsv((i * 37) % 360, 90, 250));
        g.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 160, 180));
        p.fillRect(QRect(0, 0, kBoardWidth, kBoardHeight), g);
        p.setPen(QPen(Qt::black, 3));
        for (int k = 0; k < 12; ++k)
            p.drawEllipse(QRect(100 + k * 140, 300 + (k % 3) * 120, 120, 90));
        QFont font("DejaVu Sans");
        font.setPixelSize(48);
        p.setFont(font);
        for (int line = 0; line < 8; ++line)
            p.drawText(120, 120 + line * 60, QString("Page %1, line %2: the quick brown fox jumps").arg(i + 1).arg(line));
    }
}

// Returns the shortest of the kRuns times, or -1 as soon as one run fails, whatever the earlier
// ones gave. Everything inside run is timed, including its folder clearing and result checks.
double bestSeconds(const std::function<bool()>& run)
{
    double best = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The factor is reference / seconds, so above 1 means faster than pdftoppm: 2 s against a
// reference of 3 s prints 25.0 pages/s and 1.50x. A reference of zero or less leaves the factor
// out.
void report(const char* what, double seconds, double reference)
{
    if (seconds < 0) {
        std::printf("%-34s failed\n", what);
        return;
    }
    std::printf("%-34s %6.2f s  %6.1f pages/s", what, seconds, kPages / seconds);
    if (reference > 0)
        std::printf("  (%.2fx pdftoppm)", reference / seconds);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, kBoardWidth, kBoardHeight),
                                                       QRect(0, 0, kBoardWidth, kBoardHeight));
    QCoreApplication::processEvents();

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/import-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path folder = pattern;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const fs::path document = folder / "slides.pdf";
    writeDocument(document);
    // The build's bin/ beside this program's bench/, wherever it was started from.
    std::error_code noPath;
    const fs::path programs = fs::canonical("/proc/self/exe", noPath).parent_path().parent_path() / "bin";
    const fs::path out = folder / "out";

    // The size Pagrelt gives a page on this board, for pdftoppm alike.
    const int boxWidth = kBoardWidth, boxHeight = kBoardHeight - kPageFitMarginPx;
    // The smaller ratio wins, so the page fits the box both ways and keeps its shape. If the
    // margin were 108, the ratios would be 1 and 972 / 1080 = 0.9, giving pictures of 1728 x 972.
    const double scale = std::min(double(boxWidth) / kBoardWidth, double(boxHeight) / kBoardHeight);
    const int w = int(kBoardWidth * scale + 0.5), h = int(kBoardHeight * scale + 0.5);
    std::printf("import of a %d-page PDF (%.0f kB) on a %d x %d board: pictures of %d x %d\n", kPages,
                double(fs::file_size(document)) / 1024, kBoardWidth, kBoardHeight, w, h);

    const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
    // Without pdftoppm the reference is -1: its own line reads "failed" and the other lines carry
    // no factor.
    const double reference = pdftoppm.isEmpty() ? -1 : bestSeconds([&] {
        recreateEmptyFolder(out);
        const ConverterRun r = runConverter(pdftoppm.toStdString(),
                                            {"-png", "-scale-to-x", std::to_string(w), "-scale-to-y",
                                             std::to_string(h), document.string(), (out / "page").string()},
                                            {}, 600'000);
        // A clean exit is not enough: the folder, emptied before each run, must hold exactly one
        // picture per page.
        return r.end == ConverterEnd::Ended && r.exitCode == 0 && listPagePictures(out).size() == size_t(kPages);
    });
    report("pdftoppm -png -scale-to-x/-y", reference, -1);

    const double pagrelt = bestSeconds([&] {
        recreateEmptyFolder(out);
        const ConverterRun r = runConverter(programs / "Pagrelt", {document.string(), out.string(), kPageConverterToken},
                                            {std::string(kPageFitVariable) + "=" + std::to_string(kBoardWidth) + "x" +
                                             std::to_string(kBoardHeight)},
                                            600'000);
        return r.end == ConverterEnd::Ended && r.exitCode == 0 && listPagePictures(out).size() == size_t(kPages);
    });
    report("Pagrelt alone", pagrelt, reference);

    CrayvoState state;
    state.documents.converterFolder = programs;
    double whole = -1;
    {
        // The board is built outside the timed part and lives in its own block, so it is gone
        // before the folder is removed. The expected page count is kPages + 1 because the page
        // left by clearAll stays beside the imported ones.
        auto board = std::make_unique<CrayvoMainWnd>(state);
        QCoreApplication::processEvents();
        whole = bestSeconds([&] {
            // Each run starts from a one-page board.
            board->clearAll();
            const bool ok = board->importPdf(document) == ImportResult::Pages;
            return ok && board->pages().size() == size_t(kPages + 1);
        });
    }
    report("whole import (board importPdf)", whole, reference);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
