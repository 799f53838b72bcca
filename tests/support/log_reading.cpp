/*
 * Reads and writes whole files as bytes and turns log files into UTF-8 text that tests can search
 * by line. ReadLogText does the decoding; the folder readers build on it, and LogLines, LineTimeMs
 * and FindLine work on the text it gives.
 */
#include "tests/support/log_reading.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/text/utf.h"

namespace nerlo::test {

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadLogText(const std::string& path, bool encoded, bool* hadBom) {
    std::string bytes = ReadFileBytes(path);
    if (encoded) {
        // Complementing is its own inverse, so the byte 0xBE becomes 0x41, the letter A.
        for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    std::u16string text;
    // The low byte comes first: 0x41 0x00 gives u'A'. An odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    const bool bom = !text.empty() && text.front() == u'\uFEFF';
    if (hadBom) *hadBom = bom;
    if (bom) text.erase(0, 1);
    return Utf16ToUtf8(text);
}

std::string LogTextIn(const std::string& dir) {
    std::string text;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        if (entry.is_regular_file()) text += ReadLogText(entry.path().string());
    }
    return text;
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t end;
    // Only text ended by CR LF counts as a line; an unfinished tail is left out.
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        std::string line = text.substr(start, end - start);
        // "2026/12/17=10:00:00.000 " is 24 characters.
        if (line.size() >= 24 && line[4] == '/' && line[10] == '=') line.erase(0, 24);
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> LogLinesIn(const std::string& dir) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        // Returns at the first match, and directory order is unspecified, so the result is only
        // predictable with a single log in the folder.
        if (entry.path().extension() == ".log") return LogLines(ReadLogText(entry.path().string()));
    }
    return {};
}

int64_t LineTimeMs(const std::string& line) {
    // "YYYY/MM/DD=hh:mm:ss.mmm ..."
    if (line.size() < 23 || line[10] != '=') return -1;
    auto number = [&](size_t at, size_t digits) { return std::stoll(line.substr(at, digits)); };
    // For 10:02:03.004 this gives ((10 * 60 + 2) * 60 + 3) * 1000 + 4 = 36123004.
    return ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
}

std::string FindLine(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    // getline splits at LF only, so a line found in CR LF text still ends in CR.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) return line;
    }
    return {};
}

}  // namespace nerlo::test
