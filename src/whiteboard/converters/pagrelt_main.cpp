// Pagrelt <input PDF or XPS> <output folder> <token>: one PNG picture per
// page of the document, "page-0001.png" on, into the output folder (which the
// caller has emptied), each fitted into the board's picture area. Which kind
// the document is comes from its content, not its name. The process bounds
// its own memory and processor time: a hostile document ends it, never the
// machine. Exit codes: converter_contract.h.
#include "capture/common/sanitizer_build.h"
#include "whiteboard/converters/converter_contract.h"
#include "whiteboard/converters/page_picture_writer.h"
#include "whiteboard/converters/page_renderers.h"

#include <QSize>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <sys/resource.h>

namespace {

constexpr rlim_t kAddressSpaceLimitBytes = rlim_t(4) << 30;
constexpr rlim_t kProcessorLimitSeconds = 300;

#if defined(QV_ADDRESS_SANITIZER) || defined(QV_THREAD_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void limitResources()
{
    // A sanitizer reserves terabytes of address space for its shadow memory:
    // the address-space limit is left to uninstrumented builds.
    if (!kSanitized) {
        const rlimit memory{kAddressSpaceLimitBytes, kAddressSpaceLimitBytes};
        setrlimit(RLIMIT_AS, &memory);
    }
    // SIGXCPU at the soft limit ends the process; the hard one is the backstop.
    const rlimit processor{kProcessorLimitSeconds, kProcessorLimitSeconds + 10};
    setrlimit(RLIMIT_CPU, &processor);
}

// The board's size from kPageFitVariable, less its toolbar and header margin.
QSize fitBox()
{
    int w = kDefaultFitWidthPx, h = kDefaultFitHeightPx;
    if (const char* text = std::getenv(kPageFitVariable)) {
        int pw = 0, ph = 0;
        char tail = 0;
        if (std::sscanf(text, "%dx%d%c", &pw, &ph, &tail) == 2 && pw > 0 && ph > kPageFitMarginPx && pw <= 16384 &&
            ph <= 16384) {
            w = pw;
            h = ph;
        }
    }
    return QSize(w, h - kPageFitMarginPx);
}

enum class DocumentType { Pdf, Xps, Unknown, Unreadable };

// PDF readers accept the header within the first 1024 bytes; XPS is a ZIP
// package (libgxps checks the rest).
DocumentType typeOf(const std::filesystem::path& input)
{
    std::ifstream in(input, std::ios::binary);
    if (!in)
        return DocumentType::Unreadable;
    std::array<char, 1024> head{};
    in.read(head.data(), head.size());
    const std::string_view bytes(head.data(), size_t(in.gcount()));
    if (bytes.find("%PDF-") != std::string_view::npos)
        return DocumentType::Pdf;
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4))
        return DocumentType::Xps;
    return DocumentType::Unknown;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[3], kPageConverterToken) != 0) {
        std::fprintf(stderr, "Pagrelt: usage: Pagrelt <input PDF or XPS> <output folder> <token>\n");
        return kConverterBadArguments;
    }
    limitResources();
    const std::filesystem::path input = argv[1], folder = argv[2];
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "Pagrelt: %s is not a folder\n", folder.c_str());
        return kConverterOutputError;
    }
    int result = kConverterNotADocument;
    PagePictureWriter output(folder);
    switch (typeOf(input)) {
    case DocumentType::Pdf:
        result = renderPdfPages(input, fitBox(), output);
        break;
    case DocumentType::Xps:
        result = renderXpsPages(input, fitBox(), output);
        break;
    case DocumentType::Unreadable:
        std::fprintf(stderr, "Pagrelt: cannot read %s\n", input.c_str());
        result = kConverterDamaged;
        break;
    case DocumentType::Unknown:
        std::fprintf(stderr, "Pagrelt: %s is neither a PDF nor an XPS document\n", input.c_str());
        break;
    }
    if (!output.finish() && (result == kConverterOk || result == kConverterPageCap))
        result = kConverterOutputError;
    return result;
}
