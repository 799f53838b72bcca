// The ndb_ export table: handle checks, forwarding to the interface object and
// the small results of the host interface. Nothing is thrown to the host.
#include <new>
#include <string>

#include "database/nerlo_browser_db_if.h"
#include "nerlo/database.h"
#include "platform/text/utf.h"

namespace {

constexpr int32_t kNullHandleDestroyResult = -9;
constexpr int16_t kNullHandleFetchResult = -1;
constexpr char16_t kEmptyText[] = u"";

CNerloBrowserDBIF* AsInterface(NDB_HANDLE hDB) {
    return reinterpret_cast<CNerloBrowserDBIF*>(hDB);
}

std::u16string TextOf(const NP_WCHAR* pText) {
    return std::u16string(nerlo::Utf16View(pText));
}

// Runs call on the handle's object: rNull for a null handle, rFailed when the
// call cannot complete (out of memory).
template <class Result, class Call>
Result WithInterface(NDB_HANDLE hDB, Result rNull, Result rFailed, Call&& call) {
    if (hDB == nullptr) return rNull;
    try {
        return call(*AsInterface(hDB));
    } catch (...) {
        return rFailed;
    }
}

template <class Call>
void WithInterface(NDB_HANDLE hDB, Call&& call) {
    if (hDB == nullptr) return;
    try {
        call(*AsInterface(hDB));
    } catch (...) {
        // Nothing reaches the host.
    }
}

uint8_t YesNo(int nResult) {
    return nResult != 0 ? 1 : 0;
}

std::u16string TrimmedOfSpaces(std::u16string strText) {
    const size_t nFirst = strText.find_first_not_of(u' ');
    if (nFirst == std::u16string::npos) return {};
    return strText.substr(nFirst, strText.find_last_not_of(u' ') - nFirst + 1);
}

}  // namespace

extern "C" {

NDB_HANDLE ndb_InitNerloDBInterface(const NP_WCHAR* pDBIFName, NP_HWND hNotifyWnd) {
    try {
        return reinterpret_cast<NDB_HANDLE>(new CNerloBrowserDBIF(nerlo::Utf16View(pDBIFName), hNotifyWnd));
    } catch (...) {
        return nullptr;
    }
}

int32_t ndb_Destroy(NDB_HANDLE hDB) {
    if (hDB == nullptr) return kNullHandleDestroyResult;
    delete AsInterface(hDB);
    return 0;
}

uint8_t ndb_Connect(NDB_HANDLE hDB, int16_t nDBKind, const NP_WCHAR* pDatabase, const NP_WCHAR* pDbq,
                    const NP_WCHAR* pServer, int32_t nPortNo, const NP_WCHAR* pUserID, const NP_WCHAR* pPassword) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0}, [&](CNerloBrowserDBIF& db) {
        ConnectValues values;
        values.nDBKind = nDBKind;
        values.strDatabase = TextOf(pDatabase);
        values.strDbq = TextOf(pDbq);
        values.strServer = TextOf(pServer);
        values.nPortNo = nPortNo;
        values.strUserID = TextOf(pUserID);
        values.strPassword = TextOf(pPassword);
        return YesNo(db.Connect(values));
    });
}

void ndb_Disconnect(NDB_HANDLE hDB) {
    WithInterface(hDB, [](CNerloBrowserDBIF& db) { db.Disconnect(); });
}

uint8_t ndb_ExecuteSQL(NDB_HANDLE hDB, const NP_WCHAR* pSQL) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [&](CNerloBrowserDBIF& db) { return YesNo(db.ExecuteSQL(TextOf(pSQL))); });
}

int32_t ndb_GetResultFieldCount(NDB_HANDLE hDB) {
    return WithInterface(hDB, int32_t{0}, int32_t{0},
                         [](CNerloBrowserDBIF& db) { return static_cast<int32_t>(db.m_pODBC->m_nFieldCount); });
}

int32_t ndb_GetResultRecordCount(NDB_HANDLE hDB) {
    return WithInterface(hDB, int32_t{0}, int32_t{0}, [](CNerloBrowserDBIF& db) { return db.m_pODBC->m_nRecordCount; });
}

int16_t ndb_GetResultRecordFetch(NDB_HANDLE hDB) {
    return WithInterface(hDB, kNullHandleFetchResult, int16_t{0}, [](CNerloBrowserDBIF& db) {
        return static_cast<int16_t>(OdbcSucceeded(db.m_pODBC->RecordFetch()) ? 1 : 0);
    });
}

const NP_WCHAR* ndb_GetFieldValue(NDB_HANDLE hDB, int32_t nFieldIndex) {
    return WithInterface(hDB, static_cast<const NP_WCHAR*>(nullptr), kEmptyText, [&](CNerloBrowserDBIF& db) {
        std::u16string strValue;
        if (nFieldIndex >= 0 && nFieldIndex < db.m_pODBC->m_nFieldCount) {
            db.m_pODBC->GetFieldValue(nFieldIndex, strValue);
        }
        return db.ReturnText(TrimmedOfSpaces(std::move(strValue)));
    });
}

void ndb_SetLogPath(NDB_HANDLE hDB, const NP_WCHAR* pLogFolder) {
    WithInterface(hDB, [&](CNerloBrowserDBIF& db) { db.SetLogPath(nerlo::Utf16View(pLogFolder)); });
}

const NP_WCHAR* ndb_GetResultFieldName(NDB_HANDLE hDB, int32_t nFieldIndex) {
    return WithInterface(hDB, static_cast<const NP_WCHAR*>(nullptr), kEmptyText, [&](CNerloBrowserDBIF& db) {
        const FieldInfo* pField = db.m_pODBC->GetFieldInfoAt(nFieldIndex);
        return db.ReturnText(pField ? pField->m_strFieldName : std::u16string());
    });
}

uint8_t ndb_IsConnected(NDB_HANDLE hDB) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [](CNerloBrowserDBIF& db) { return YesNo(db.m_pODBC->IsConnected()); });
}

void ndb_AddCLOBData(NDB_HANDLE hDB, const NP_WCHAR* pCLOBData) {
    WithInterface(hDB, [&](CNerloBrowserDBIF& db) { db.m_arrCLOBData.push_back(TextOf(pCLOBData)); });
}

void ndb_RemoveAllCLOBData(NDB_HANDLE hDB) {
    WithInterface(hDB, [](CNerloBrowserDBIF& db) { db.m_arrCLOBData.clear(); });
}

uint8_t ndb_Commit(NDB_HANDLE hDB) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [](CNerloBrowserDBIF& db) { return YesNo(db.m_pODBC->CommitSQL()); });
}

uint8_t ndb_Rollback(NDB_HANDLE hDB) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [](CNerloBrowserDBIF& db) { return YesNo(db.m_pODBC->RollbackSQL()); });
}

uint8_t ndb_SetAutoCommit(NDB_HANDLE hDB, int32_t nAutoCommit) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [&](CNerloBrowserDBIF& db) { return YesNo(db.m_pODBC->SetAutoCommit(nAutoCommit)); });
}

uint8_t ndb_GetAutoCommit(NDB_HANDLE hDB) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [](CNerloBrowserDBIF& db) { return YesNo(db.m_pODBC->GetAutoCommit()); });
}

const NP_WCHAR* ndb_GetLastErrorMessage(NDB_HANDLE hDB) {
    return WithInterface(hDB, static_cast<const NP_WCHAR*>(nullptr), kEmptyText,
                         [](CNerloBrowserDBIF& db) { return db.ReturnText(db.m_pODBC->m_strLastError); });
}

void ndb_SetDisplayAlert(NDB_HANDLE hDB, uint8_t nDisplayAlert) {
    WithInterface(hDB, [&](CNerloBrowserDBIF& db) { db.m_pODBC->m_nDisplayAlert = nDisplayAlert; });
}

uint8_t ndb_GetDisplayAlert(NDB_HANDLE hDB) {
    return WithInterface(hDB, uint8_t{0}, uint8_t{0},
                         [](CNerloBrowserDBIF& db) { return YesNo(db.m_pODBC->m_nDisplayAlert); });
}

}  // extern "C"
