// Where a page's log files may go: inside one folder the shell chooses (or the
// person grants with --log-dir). A page's log folder is taken relative to it and
// may not leave it; a log file name is a name, not a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nerlo::shell {

class LogFolder {
  public:
    explicit LogFolder(std::string root) : root_(std::move(root)) {}

    // The folder the library gets for the page's folder text (empty: the root
    // itself); null when it is absolute or leaves the folder.
    std::optional<std::u16string> Confine(std::u16string_view pageFolder) const;
    // True for a file name without a folder in it.
    static bool IsPlainName(std::u16string_view name);

    const std::string& Root() const { return root_; }

  private:
    std::string root_;
};

}  // namespace nerlo::shell
