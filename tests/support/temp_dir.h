// A fresh folder below the system's temporary folder, removed with everything
// in it when it goes out of scope.
#pragma once

#include <string>

namespace nerlo::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::u16string Path16() const;

  private:
    std::string path_;
};

}  // namespace nerlo::test
