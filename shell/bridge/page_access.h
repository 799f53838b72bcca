// Which documents get window.nerlo: files under the start page's folder (real
// paths compared, symbolic links resolved), and the origins the shell was
// explicitly started with. The shell decides with this from the URI its web
// view committed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nerlo::shell {

class PageAccess {
  public:
    PageAccess() = default;
    // folder: an absolute folder; origins: "scheme://host[:port]" texts.
    PageAccess(std::string_view folder, const std::vector<std::string>& origins);

    bool Allows(std::string_view uri) const;

    const std::string& Folder() const { return folder_; }
    const std::vector<std::string>& Origins() const { return origins_; }

  private:
    std::string folder_;  // real path, ending in '/'; empty admits no file
    std::vector<std::string> origins_;
};

// "scheme://host[:port]" of an absolute URI in lower case, without a default
// port; empty for a URI without a host.
std::string OriginOf(std::string_view uri);

}  // namespace nerlo::shell
