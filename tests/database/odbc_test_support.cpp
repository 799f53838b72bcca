/*
 * Routes the platform's alerts into an AlertRecorder and wraps the text conversions the tests use.
 * The recorder registers its own address as the handler's context, which RecordAlert casts back to
 * append each alert.
 */
#include "tests/database/odbc_test_support.h"

#include "platform/text/utf.h"

namespace nerlo::test {
namespace {

void RecordAlert(const NP_WCHAR* text, const NP_WCHAR* caption, uint32_t iconType, void* context) {
    static_cast<AlertRecorder*>(context)->m_arrAlerts.push_back(
        CapturedAlert{nerlo::Utf16View(text).data(), nerlo::Utf16View(caption).data(), iconType});
}

}  // namespace

AlertRecorder::AlertRecorder() {
    np_SetAlertHandler(RecordAlert, this);
}

AlertRecorder::~AlertRecorder() {
    // Unregisters the handler so that no later alert is written into a destroyed recorder.
    np_SetAlertHandler(nullptr, nullptr);
}

std::string Utf8(std::u16string_view text) {
    return nerlo::Utf16ToUtf8(text);
}

std::u16string Utf16(std::string_view utf8) {
    return nerlo::Utf8ToUtf16(utf8);
}

std::u16string FieldValue(COmrikODBC& odbc, int32_t nFieldIndex) {
    std::u16string strValue;
    return odbc.GetFieldValue(nFieldIndex, strValue);
}

}  // namespace nerlo::test
