/*
 * Decodes log bytes that arrive in arbitrary pieces into UTF-8 lines, and judges from a file's
 * first bytes whether it is such a log. Feed settles the encoding once, turns complemented bytes
 * plain and drops the byte-order mark; TakeLines then cuts complete lines out of pending_ and
 * DecodeLine converts them. An unfinished line stays in pending_ for the next Feed, or until
 * Finish hands it out.
 */
#include "client/logs/log_reader.h"

#include "platform/text/code_page.h"
#include "platform/text/utf.h"

#include <algorithm>

namespace nerlo::logcat {
namespace {

// Every line of a log begins with its date ('#' a digit): server logs
// "2024/01/05=09:03:07.500 [INFO] ...", database logs "2024-01-05 09:03:07 ...".
constexpr std::string_view kServerLineStart = "####/##/##=##:##:##.";
constexpr std::string_view kDatabaseLineStart = "####-##-## ##:##:##";

// Compares only the length both have, so a short or empty text passes as long as nothing
// contradicts the pattern: "2024-0" fits the database pattern, "2024/0" fails at the fifth
// character.
bool BeginsLike(std::string_view text, std::string_view pattern) {
    for (size_t i = 0; i < std::min(text.size(), pattern.size()); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

}  // namespace

LogEncoding DetectLogEncoding(std::string_view firstBytes) {
    if (firstBytes.size() < 2) return LogEncoding::Unknown;
    auto b0 = static_cast<unsigned char>(firstBytes[0]);
    auto b1 = static_cast<unsigned char>(firstBytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return LogEncoding::Utf16Plain;
    // The mark FF FE with every bit inverted.
    if (b0 == 0x00 && b1 == 0x01) return LogEncoding::Utf16Complemented;
    return LogEncoding::Ansi;
}

bool LooksLikeLogStart(std::string_view firstBytes) {
    const LogEncoding encoding = DetectLogEncoding(firstBytes);
    if (encoding == LogEncoding::Unknown && firstBytes.size() == 1)  // the first byte of either mark, or a digit
        return firstBytes[0] == '\xFF' || firstBytes[0] == '\0' || BeginsLike(firstBytes, kDatabaseLineStart);
    if (encoding == LogEncoding::Unknown || encoding == LogEncoding::Ansi)
        return BeginsLike(firstBytes, kDatabaseLineStart);
    // UTF-16LE after the byte-order mark: ASCII characters only, as a date has.
    const unsigned char flip = encoding == LogEncoding::Utf16Complemented ? 0xFF : 0x00;
    std::string ascii;
    // An odd last byte is left out; a 24-byte start gives 11 characters, the date and the '='
    // after it.
    for (size_t i = 2; i + 1 < firstBytes.size(); i += 2) {
        if ((static_cast<unsigned char>(firstBytes[i + 1]) ^ flip) != 0) return false;
        ascii += static_cast<char>(static_cast<unsigned char>(firstBytes[i]) ^ flip);
    }
    return BeginsLike(ascii, kServerLineStart);
}

std::vector<std::string> LogReader::Feed(std::string_view bytes) {
    // Bytes before start were already complemented by earlier calls; flipping them again would
    // undo that.
    size_t start = pending_.size();
    pending_.append(bytes);
    if (encoding_ == LogEncoding::Unknown) {
        encoding_ = DetectLogEncoding(pending_);
        if (encoding_ == LogEncoding::Unknown) return {};
        // Bytes held back while the encoding was unknown have not been complemented yet, so they
        // are included now.
        start = 0;
    }
    if (encoding_ == LogEncoding::Utf16Complemented)
        for (size_t i = start; i < pending_.size(); ++i) pending_[i] = static_cast<char>(~pending_[i]);
    if (!markSkipped_ && encoding_ != LogEncoding::Ansi) {
        pending_.erase(0, 2);
        markSkipped_ = true;
    }
    return TakeLines(false);
}

std::vector<std::string> LogReader::Finish() {
    if (encoding_ == LogEncoding::Unknown) encoding_ = LogEncoding::Ansi;  // a one-byte file
    return TakeLines(true);
}

std::vector<std::string> LogReader::TakeLines(bool toEnd) {
    std::vector<std::string> lines;
    const bool wide = encoding_ != LogEncoding::Ansi;
    const size_t unit = wide ? 2 : 1;
    size_t lineStart = 0;
    size_t i = scanned_;
    for (; i + unit <= pending_.size(); i += unit) {
        // A wide newline needs its zero high byte, since 0x0A is also the low byte of other
        // characters such as U+010A.
        bool newline = pending_[i] == '\n' && (!wide || pending_[i + 1] == '\0');
        if (!newline) continue;
        size_t end = i;
        if (end >= lineStart + unit && pending_[end - unit] == '\r' && (!wide || pending_[end - 1] == '\0'))
            end -= unit;
        lines.push_back(DecodeLine(std::string_view(pending_).substr(lineStart, end - lineStart)));
        lineStart = i + unit;
    }
    pending_.erase(0, lineStart);
    // i stops at the first unit that is not yet whole, so the next search resumes there on a unit
    // boundary. With "ab\ncd" in ANSI, lineStart is 3, i is 5 and scanned_ becomes 2.
    scanned_ = i - lineStart;
    if (toEnd && !pending_.empty()) {
        lines.push_back(DecodeLine(pending_));
        pending_.clear();
        scanned_ = 0;
    }
    return lines;
}

std::string LogReader::DecodeLine(std::string_view raw) const {
    if (encoding_ == LogEncoding::Ansi) return Utf16ToUtf8(AnsiToUtf16(raw));
    std::u16string text(raw.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                        (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    if (raw.size() % 2 != 0) text += u'\xFFFD';  // a file cut inside a unit
    return Utf16ToUtf8(text);
}

}  // namespace nerlo::logcat
