// No heap block that held the password goes back to the heap uncleared on the
// way from ndb_Connect to the driver: every block this program frees through
// operator delete is searched for the password before it is freed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "nerlo/database.h"
#include "tests/database/ndb_test_support.h"

namespace {

constexpr char16_t kPassword[] = u"Zq7-secret;pw}";
std::atomic<bool> g_bWatching{false};
std::atomic<int> g_nBlocksWithPassword{0};

void Inspect(void* pBlock) {
    if (pBlock == nullptr || !g_bWatching.load()) return;
    const std::string_view bytes(static_cast<const char*>(pBlock), malloc_usable_size(pBlock));
    // The text unquoted, and its part before the quoted '}' (doubled there).
    for (std::u16string_view strPart : {std::u16string_view(kPassword), std::u16string_view(kPassword, 12)}) {
        const std::string_view pattern(reinterpret_cast<const char*>(strPart.data()), strPart.size() * 2);
        if (bytes.find(pattern) != std::string_view::npos) {
            ++g_nBlocksWithPassword;
            return;
        }
    }
}

}  // namespace

void* operator new(std::size_t nBytes) {
    if (void* pBlock = std::malloc(nBytes == 0 ? 1 : nBytes)) return pBlock;
    throw std::bad_alloc();
}
void operator delete(void* pBlock) noexcept {
    Inspect(pBlock);
    std::free(pBlock);
}
void operator delete(void* pBlock, std::size_t) noexcept {
    Inspect(pBlock);
    std::free(pBlock);
}

namespace {

class PrivateDrivers : public ::testing::Environment {
  public:
    void SetUp() override { nerlo::test::UsePrivateDriverList(nerlo::test::ExportTestDrivers()); }
};
const auto* const g_drivers = ::testing::AddGlobalTestEnvironment(new PrivateDrivers);

TEST(SecretClearing, PasswordLeavesNoFreedBlockBehind) {
    // The search sees a plain string that held the password.
    g_bWatching = true;
    delete new std::u16string(std::u16string(kPassword) + u" and more than the short-string room");
    g_bWatching = false;
    ASSERT_GT(g_nBlocksWithPassword.exchange(0), 0);

    nerlo::test::UniqueHandle hDB = nerlo::test::NewHandle();
    ndb_SetDisplayAlert(hDB.get(), 0);
    // Port 1 on the loopback refuses at once: the whole connect path runs and fails.
    for (int16_t nDBKind : {NDB_KIND_POSTGRESQL, NDB_KIND_MARIADB}) {
        g_bWatching = true;
        const uint8_t nConnected = ndb_Connect(hDB.get(), nDBKind, u"db", u"", u"127.0.0.1", 1, u"user", kPassword);
        g_bWatching = false;
        EXPECT_EQ(nConnected, 0);
        EXPECT_EQ(g_nBlocksWithPassword.load(), 0) << nDBKind;
    }
}

}  // namespace
