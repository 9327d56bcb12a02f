#include "platform/quendra.h"

#include <arpa/inet.h>
#include <cerrno>
#include <iconv.h>
#include <netinet/in.h>

#include <QString>

namespace quendra {

namespace {

// Converts between `from` and `to` with iconv; empty on any failure.
std::string iconvConvert(const std::string& input, const char* from, const char* to)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return {};
    out.resize(out.size() - outLeft);
    return out;
}

std::string codePageName(int codePage) { return "CP" + std::to_string(codePage); }

}  // namespace

std::wstring str2wstr(const std::string& text, int codePage)
{
    if (codePage == CP_ACP || codePage == CP_UTF8)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdWString();
    std::string utf8 = iconvConvert(text, codePageName(codePage).c_str(), "UTF-8");
    return QString::fromStdString(utf8).toStdWString();
}

std::string wstr2str(const std::wstring& text, int codePage)
{
    std::string utf8 = QString::fromStdWString(text).toStdString();
    if (codePage == CP_ACP || codePage == CP_UTF8)
        return utf8;
    return iconvConvert(utf8, "UTF-8", codePageName(codePage).c_str());
}

std::string int2stringA(long long value) { return std::to_string(value); }
std::wstring int2string(long long value) { return std::to_wstring(value); }

std::string ip2string(uint32_t addressNetworkOrder)
{
    in_addr a{};
    a.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint32_t string2ip(const std::string& dotted)
{
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        return INADDR_NONE;
    return a.s_addr;
}

void strSplit(const std::string& text, const std::string& separator, std::vector<std::string>& out)
{
    out.clear();
    if (separator.empty()) {
        if (!text.empty())
            out.push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        std::string piece = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!piece.empty())
            out.push_back(piece);
        if (at == std::string::npos)
            break;
        start = at + separator.size();
    }
}

std::string strReplace(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

int char2int(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace quendra
