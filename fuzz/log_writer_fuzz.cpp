// The log writer fed arbitrary formats, arguments and dumped bytes. One line
// written through WriteLog must come back from the file, decoded, as the line
// prefix, exactly the text the formatter makes of the same format and
// arguments, and CRLF; a hex dump must come back as rows that give the dumped
// bytes again, in hex and in the character column.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/npx.h"
#include "platform/text/utf.h"
#include "server_core/log_format.h"
#include "server_core/log_writer.h"

namespace {

constexpr NPX_SYSTEMTIME kNow{2026, 3, 2, 17, 9, 8, 7, 6};
constexpr std::u16string_view kPrefix = u"2026/03/17=09:08:07.006 ";

struct FuzzLog {
    std::string dir;
    nerlo::CMyLog log;
    std::string file;

    explicit FuzzLog(int16_t encode) {
        char pattern[] = "/dev/shm/nerlo-log-fuzz-XXXXXX";  // memory-backed: the runs write and read back every line
        dir = mkdtemp(pattern);
        const std::u16string path = nerlo::Utf8ToUtf16(dir);
        log.ConfigureLog(path.c_str(), u"fuzz", u"DEBUG", encode);
        file = dir + "/fuzz_20260317.log";
    }
    ~FuzzLog() { std::filesystem::remove_all(dir); }

    // The units written since the last call, uncomplemented, and the file emptied.
    std::u16string TakeWritten(bool encoded) {
        std::string bytes;
        if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
            char buffer[65536];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
            std::fclose(in);
        }
        std::filesystem::resize_file(file, 0);  // the log appends: the next line starts the file again
        std::u16string units(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i) {
            unsigned low = static_cast<unsigned char>(bytes[2 * i]);
            unsigned high = static_cast<unsigned char>(bytes[2 * i + 1]);
            if (encoded) low ^= 0xFF, high ^= 0xFF;
            units[i] = static_cast<char16_t>(low | high << 8);
        }
        if (!units.empty() && units.front() == u'\uFEFF') units.erase(0, 1);
        return units;
    }
};

FuzzLog* g_logs[2];

std::u16string Units(const std::string& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return units;
}

nerlo::LogArg ConsumeArg(FuzzedDataProvider& in, std::vector<std::u16string>& texts) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return nerlo::LogArg(in.ConsumeIntegral<int64_t>());
        case 1:
            return nerlo::LogArg(in.ConsumeIntegral<uint32_t>());
        default:
            texts.push_back(Units(in.ConsumeRandomLengthString(600)));
            return nerlo::LogArg(texts.back());
    }
}

int32_t WriteWithArgs(nerlo::CMyLog& log, const char16_t* format, const std::vector<nerlo::LogArg>& a) {
    switch (a.size()) {
        case 0:
            return log.WriteLog(nerlo::kLogError, format);
        case 1:
            return log.WriteLog(nerlo::kLogError, format, a[0]);
        case 2:
            return log.WriteLog(nerlo::kLogError, format, a[0], a[1]);
        case 3:
            return log.WriteLog(nerlo::kLogError, format, a[0], a[1], a[2]);
        default:
            return log.WriteLog(nerlo::kLogError, format, a[0], a[1], a[2], a[3]);
    }
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// The bytes that the rows of a dump give back; false when a row is malformed.
bool ReadDumpRows(std::u16string_view rows, std::string& bytes) {
    constexpr size_t kRow = 16 + 4 * (2 + 8) + 4 + 1 + 16 + 1 + 2;  // offset, 4 groups, "    |", chars, "|\r\n"
    for (size_t offset = 0; !rows.empty(); offset += 16, rows.remove_prefix(kRow)) {
        if (rows.size() < kRow) return false;
        const std::u16string_view row = rows.substr(0, kRow);
        if (row != nerlo::FormatText(u"%016d", offset) + std::u16string(row.substr(16))) return false;
        if (row.substr(kRow - 2) != u"\r\n" || row.substr(56, 5) != u"    |" || row[kRow - 3] != u'|') return false;
        for (size_t j = 0; j < 16; ++j) {
            const size_t at = 16 + (j / 4 + 1) * 2 + j * 2;
            const int high = HexValue(row[at]);
            const int low = HexValue(row[at + 1]);
            const char16_t shown = row[61 + j];
            if (high < 0 || low < 0) {
                if (row[at] != u' ' || row[at + 1] != u' ' || shown != u' ') return false;
                continue;
            }
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            if (shown != (byte >= 0x20 && byte <= 0x7D ? static_cast<char16_t>(byte) : u'.')) return false;
            bytes.push_back(static_cast<char>(byte));
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    npx_SetLocalTimeForTesting(&kNow);
    g_logs[0] = new FuzzLog(0);
    g_logs[1] = new FuzzLog(1);
    std::atexit([] {
        delete g_logs[0];
        delete g_logs[1];
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool encoded = in.ConsumeBool();
    FuzzLog& sink = *g_logs[encoded ? 1 : 0];
    const size_t capacity = in.ConsumeIntegralInRange<size_t>(1, 3000);
    std::vector<std::u16string> texts;
    texts.reserve(4);
    std::vector<nerlo::LogArg> args;
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) args.push_back(ConsumeArg(in, texts));
    std::u16string format = Units(in.ConsumeRandomLengthString(3000));
    format = format.substr(0, format.find(u'\0'));  // the writer takes a NUL-terminated format
    // Rows are alike past the first few: a short dump reaches every path.
    const std::string dumped = in.ConsumeBytesAsString(std::min<size_t>(in.remaining_bytes(), 512));

    // The cut keeps the start of the full text, within the room given.
    const std::u16string cut = nerlo::FormatLogText(format, args, capacity);
    const std::u16string full = nerlo::FormatLogText(format, args, 8192);  // more than any capacity here
    if (cut.size() >= capacity || full.compare(0, cut.size(), cut) != 0) std::abort();
    if (format.find(u'%') == std::u16string::npos && full != format) std::abort();

    WriteWithArgs(sink.log, format.c_str(), args);
    const std::u16string line = sink.TakeWritten(encoded);
    const std::u16string expected =
        std::u16string(kPrefix) + u"[ERROR] " + nerlo::FormatLogText(format, args, nerlo::kLogTextUnits) + u"\r\n";
    if (line != expected) std::abort();

    const int32_t result = sink.log.WriteHexDump(static_cast<int32_t>(dumped.size()), dumped.data());
    const std::u16string dump = sink.TakeWritten(encoded);
    if (dumped.empty()) {
        if (result != -2 || !dump.empty()) std::abort();
        return 0;
    }
    const std::u16string rule(78, u'=');
    const std::u16string head = rule + u"\r\n" + std::u16string(kPrefix) + u"[DEBUG] " +
                                nerlo::FormatText(u"Data Length = %d\r\n", static_cast<int32_t>(dumped.size()));
    const std::u16string tail = rule + u"\r\n";
    if (result != 0 || !dump.starts_with(head) || !dump.ends_with(tail) || dump.size() < head.size() + tail.size())
        std::abort();
    std::string back;
    const std::u16string_view rows =
        std::u16string_view(dump).substr(head.size(), dump.size() - head.size() - tail.size());
    if (!ReadDumpRows(rows, back) || back != dumped) std::abort();
    return 0;
}
