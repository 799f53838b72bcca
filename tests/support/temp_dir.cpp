/*
 * Creates a uniquely named folder and deletes it with its contents on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#include "platform/text/utf.h"

namespace nerlo::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerlo-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
    const char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // An empty path means creation failed and there is nothing to remove.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::u16string TempDir::Path16() const {
    return Utf8ToUtf16(path_);
}

}  // namespace nerlo::test
