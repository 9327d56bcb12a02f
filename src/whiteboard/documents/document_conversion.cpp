/*
 * Turns a document into page pictures with one or two converter runs: an office document first
 * becomes a PDF in a folder of its own, then the page converter turns that PDF, or the given
 * document itself, into pictures. Each output folder is emptied before its converter starts, so
 * results of an earlier import cannot be taken for new ones. Exit codes are only logged, and the
 * first run is judged by whether its PDF exists.
 */
#include "whiteboard/documents/document_conversion.h"

#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/documents/converter_runner.h"
#include "whiteboard/documents/page_folder.h"
#include "platform/logger.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

fs::path pictureFolderOf(const fs::path& tempFolder) { return tempFolder / "Pagrelt"; }

namespace {

// Any exit code counts as Converted, even the -1 of a death by signal, so that result says the
// program ended within its limit, not that it produced something.
ConversionEnd endOf(const ConverterRun& run, const char* name)
{
    switch (run.end) {
    case ConverterEnd::Ended:
        if (run.exitCode != kConverterOk)
            logout("whiteboard: %s ended with %d", name, run.exitCode);
        return ConversionEnd::Converted;
    case ConverterEnd::Missing:
        logout("whiteboard: %s cannot be started", name);
        return ConversionEnd::ConverterMissing;
    case ConverterEnd::TimedOut:
        logout("whiteboard: %s ran past its limit and was ended", name);
        return ConversionEnd::TimedOut;
    }
    return ConversionEnd::ConverterMissing;
}

}  // namespace

ConversionEnd convertDocument(const ConversionRequest& request)
{
    const fs::path pictures = pictureFolderOf(request.tempFolder);
    if (!recreateEmptyFolder(pictures)) {
        logout("whiteboard: the page folder cannot be emptied");
        return ConversionEnd::FolderError;
    }
    fs::path pdf = request.document;
    if (request.office) {
        const fs::path folder = request.tempFolder / "o2p";
        if (!recreateEmptyFolder(folder)) {
            logout("whiteboard: the office folder cannot be emptied");
            return ConversionEnd::FolderError;
        }
        pdf = folder / "temp.pdf";
        const ConversionEnd office =
            endOf(runConverter(request.converterFolder / "Varnocet",
                               {request.document.string(), pdf.string(), kOfficeConverterToken}, {}, request.limitMs),
                  "Varnocet");
        std::error_code error;
        // If the program ended but left no PDF, this returns Converted with the picture folder
        // still empty, so the caller finds no pages.
        if (office != ConversionEnd::Converted || !fs::is_regular_file(pdf, error))
            return office;
    }
    // A board of 1920 by 1080 gives the value "1920x1080".
    const std::string fit = std::string(kPageFitVariable) + "=" + std::to_string(request.boardSize.width()) + "x" +
                            std::to_string(request.boardSize.height());
    // The limit starts afresh here, so an office document may take about twice limitMs.
    return endOf(runConverter(request.converterFolder / "Pagrelt",
                              {pdf.string(), pictures.string(), kPageConverterToken}, {fit}, request.limitMs),
                 "Pagrelt");
}
