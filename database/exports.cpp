// The ndb_ export table: handle checks, forwarding to the interface object and
// the small results of the host interface. Nothing is thrown to the host.
#include <new>
#include <string>

#include "database/db_interface.h"
#include "nerlo/database.h"
#include "platform/support/handle_exports.h"
#include "platform/text/utf.h"

using nerlo::CNerloBrowserDBIF;
using nerlo::ConnectValues;
using nerlo::SecretText;

namespace {

// Tells a null handle apart from 0, which means no further row, a failed fetch or a call that
// could not complete.
constexpr int16_t kNullHandleFetchResult = -1;
constexpr char16_t kEmptyText[] = u"";
constexpr const NP_WCHAR* kNullText = nullptr;

// The handle is the object's address, as cast in ndb_InitNerloDBInterface. It must come from there
// and not yet be destroyed.
CNerloBrowserDBIF* AsInterface(NDB_HANDLE hDB) {
    return reinterpret_cast<CNerloBrowserDBIF*>(hDB);
}

// A null handle gives the export's null result; a call that cannot complete
// (out of memory) gives its failed result.
using Exports = nerlo::HandleExports<CNerloBrowserDBIF, NDB_HANDLE, &AsInterface>;

// Makes a copy, so what is queued or kept does not depend on the host's memory after the call.
std::u16string TextOf(const NP_WCHAR* pText) {
    return std::u16string(nerlo::Utf16View(pText));
}

// Any nonzero result counts as yes, negative ones included: -1 gives 1.
uint8_t YesNo(int nResult) {
    return nResult != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

NDB_HANDLE ndb_InitNerloDBInterface(const NP_WCHAR* pDBIFName, NP_HWND hNotifyWnd) {
    // There is no object for Exports to work on yet, so exceptions of the allocation and the
    // constructor are caught here and become a null handle.
    try {
        return reinterpret_cast<NDB_HANDLE>(new CNerloBrowserDBIF(nerlo::Utf16View(pDBIFName), hNotifyWnd));
    } catch (...) {
        return nullptr;
    }
}

int32_t ndb_Destroy(NDB_HANDLE hDB) {
    // Destroying the object also closes its connection. Texts it returned are gone with it, so the
    // host must copy them first.
    return Exports::Destroy(hDB);
}

uint8_t ndb_Connect(NDB_HANDLE hDB, int16_t nDBKind, const NP_WCHAR* pDatabase, const NP_WCHAR* pDbq,
                    const NP_WCHAR* pServer, int32_t nPortNo, const NP_WCHAR* pUserID, const NP_WCHAR* pPassword) {
    return Exports::On(hDB, uint8_t{0}, [&](CNerloBrowserDBIF& db) {
        ConnectValues values;
        values.nDBKind = nDBKind;
        values.strDatabase = TextOf(pDatabase);
        values.strDbq = TextOf(pDbq);
        values.strServer = TextOf(pServer);
        values.nPortNo = nPortNo;
        values.strUserID = TextOf(pUserID);
        // Goes straight from the host's text into a SecretText. TextOf would first make an
        // ordinary string, whose heap block is freed without being cleared.
        values.strPassword = SecretText(nerlo::Utf16View(pPassword));
        return YesNo(db.Connect(values));
    });
}

void ndb_Disconnect(NDB_HANDLE hDB) {
    Exports::Run(hDB, [](CNerloBrowserDBIF& db) { db.Disconnect(); });
}

uint8_t ndb_ExecuteSQL(NDB_HANDLE hDB, const NP_WCHAR* pSQL) {
    return Exports::On(hDB, uint8_t{0}, [&](CNerloBrowserDBIF& db) { return YesNo(db.ExecuteSQL(TextOf(pSQL))); });
}

int32_t ndb_GetResultFieldCount(NDB_HANDLE hDB) {
    return Exports::On(hDB, int32_t{0}, [](CNerloBrowserDBIF& db) { return db.GetResultFieldCount(); });
}

int32_t ndb_GetResultRecordCount(NDB_HANDLE hDB) {
    return Exports::On(hDB, int32_t{0}, [](CNerloBrowserDBIF& db) { return db.GetResultRecordCount(); });
}

int16_t ndb_GetResultRecordFetch(NDB_HANDLE hDB) {
    return Exports::On(hDB, kNullHandleFetchResult, int16_t{0}, [](CNerloBrowserDBIF& db) { return db.FetchRecord(); });
}

const NP_WCHAR* ndb_GetFieldValue(NDB_HANDLE hDB, int32_t nFieldIndex) {
    // The pointer refers to the object's one text buffer, shared with ndb_GetResultFieldName and
    // ndb_GetLastErrorMessage. The host must copy a value before asking for another.
    return Exports::On(hDB, kNullText, kEmptyText,
                       [&](CNerloBrowserDBIF& db) { return db.ReturnFieldValue(nFieldIndex); });
}

void ndb_SetLogPath(NDB_HANDLE hDB, const NP_WCHAR* pLogFolder) {
    Exports::Run(hDB, [&](CNerloBrowserDBIF& db) { db.SetLogPath(nerlo::Utf16View(pLogFolder)); });
}

const NP_WCHAR* ndb_GetResultFieldName(NDB_HANDLE hDB, int32_t nFieldIndex) {
    // The name is a temporary; ReturnText copies it into the object before it goes.
    return Exports::On(hDB, kNullText, kEmptyText,
                       [&](CNerloBrowserDBIF& db) { return db.ReturnText(db.GetResultFieldName(nFieldIndex)); });
}

uint8_t ndb_IsConnected(NDB_HANDLE hDB) {
    return Exports::On(hDB, uint8_t{0}, [](CNerloBrowserDBIF& db) { return YesNo(db.IsConnected()); });
}

void ndb_AddCLOBData(NDB_HANDLE hDB, const NP_WCHAR* pCLOBData) {
    // Texts are kept in the order of the calls. Add them after ndb_Connect, which empties the
    // queue once a driver is found.
    Exports::Run(hDB, [&](CNerloBrowserDBIF& db) { db.AddCLOBData(TextOf(pCLOBData)); });
}

void ndb_RemoveAllCLOBData(NDB_HANDLE hDB) {
    // Needed when a failed statement left its texts queued and they should not go with the next
    // one.
    Exports::Run(hDB, [](CNerloBrowserDBIF& db) { db.RemoveAllCLOBData(); });
}

uint8_t ndb_Commit(NDB_HANDLE hDB) {
    return Exports::On(hDB, uint8_t{0}, [](CNerloBrowserDBIF& db) { return YesNo(db.Commit()); });
}

uint8_t ndb_Rollback(NDB_HANDLE hDB) {
    return Exports::On(hDB, uint8_t{0}, [](CNerloBrowserDBIF& db) { return YesNo(db.Rollback()); });
}

uint8_t ndb_SetAutoCommit(NDB_HANDLE hDB, int32_t nAutoCommit) {
    return Exports::On(hDB, uint8_t{0}, [&](CNerloBrowserDBIF& db) { return YesNo(db.SetAutoCommit(nAutoCommit)); });
}

uint8_t ndb_GetAutoCommit(NDB_HANDLE hDB) {
    return Exports::On(hDB, uint8_t{0}, [](CNerloBrowserDBIF& db) { return YesNo(db.GetAutoCommit()); });
}

const NP_WCHAR* ndb_GetLastErrorMessage(NDB_HANDLE hDB) {
    // Copied, so the host's pointer does not refer to the connection's own error text, which a
    // later failure can replace.
    return Exports::On(hDB, kNullText, kEmptyText,
                       [](CNerloBrowserDBIF& db) { return db.ReturnText(db.GetLastError()); });
}

void ndb_SetDisplayAlert(NDB_HANDLE hDB, uint8_t nDisplayAlert) {
    // 0 keeps Connect and ExecuteSQL from showing an alert for a CDBException.
    Exports::Run(hDB, [&](CNerloBrowserDBIF& db) { db.SetDisplayAlert(nDisplayAlert); });
}

uint8_t ndb_GetDisplayAlert(NDB_HANDLE hDB) {
    return Exports::On(hDB, uint8_t{0}, [](CNerloBrowserDBIF& db) { return YesNo(db.GetDisplayAlert()); });
}

}  // extern "C"
