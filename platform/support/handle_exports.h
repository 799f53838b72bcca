// What every plug-in's export table does around its body: a null handle gives
// the export's null result, and nothing thrown inside reaches the host.
//
//   using Exports = nerlo::HandleExports<CNerloBrowserDBIF, NDB_HANDLE, &AsInterface>;
//   return Exports::On(hDB, uint8_t{0}, [&](CNerloBrowserDBIF& db) { return ...; });
//   return Exports::Destroy(hDB);
#pragma once

#include <cstdint>

namespace nerlo {

// What Destroy gives for a null handle, in every library.
inline constexpr int32_t kDestroyNullHandle = -9;

// body(), or fallback when it throws.
template <class Result, class Body>
Result Guarded(Result fallback, Body&& body) {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The handles of one library: Object is the class behind them, FromHandle turns
// a non-null handle back into it.
template <class Object, class Handle, Object* (*FromHandle)(Handle)>
struct HandleExports {
    // body(object): nullResult for a null handle, failedResult when anything is thrown.
    template <class Result, class Body>
    static Result On(Handle handle, Result nullResult, Result failedResult, Body&& body) {
        if (handle == nullptr) return nullResult;
        return Guarded<Result>(failedResult, [&]() -> Result { return body(*FromHandle(handle)); });
    }
    // The same with one result for both.
    template <class Result, class Body>
    static Result On(Handle handle, Result neutral, Body&& body) {
        return On<Result>(handle, neutral, neutral, body);
    }
    // body(object) for an export without a result.
    template <class Body>
    static void Run(Handle handle, Body&& body) {
        On<int>(handle, 0, [&](Object& object) {
            body(object);
            return 0;
        });
    }
    // kDestroyNullHandle for a null handle, else deletes the object: 0.
    static int32_t Destroy(Handle handle) {
        if (handle == nullptr) return kDestroyNullHandle;
        return On<int32_t>(handle, 0, [](Object& object) {
            delete &object;
            return 0;
        });
    }
};

}  // namespace nerlo
