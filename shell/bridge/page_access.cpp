/*
 * Judges by URI whether a document is admitted. The constructor brings the folder and the origins
 * into one normal form up front, and Allows puts the URI through the same RealPath or OriginOf, so
 * plain string comparison is enough. A failed conversion gives an empty string, which matches
 * nothing and so refuses.
 */
#include "shell/bridge/page_access.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace nerlo::shell {
namespace {

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// The path with every symbolic link of its existing part resolved, so a link
// inside the folder to a place outside it leads outside.
std::string RealPath(std::string_view path) {
    // With an error code weakly_canonical reports failure instead of throwing; the empty result
    // then reads as no folder or no match.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    return error ? std::string() : real.lexically_normal().string();
}

std::string NormalFolder(std::string_view folder) {
    if (folder.empty()) return {};
    std::string normal = RealPath(folder);
    if (normal.empty()) return {};
    // The closing slash makes the prefix test in Allows stop at a folder boundary: "/srv/app/"
    // does not match "/srv/application/a.html".
    if (normal.back() != '/') normal.push_back('/');
    return normal;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return text;
}

}  // namespace

std::string OriginOf(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(parsed, &g_uri_unref);
    const char* host = g_uri_get_host(parsed);
    if (!host || !*host) return {};
    std::string origin = Lower(g_uri_get_scheme(parsed)) + "://" + Lower(host);
    const int port = g_uri_get_port(parsed);
    // GLib gives -1 when the URI names no port.
    if (port != -1) origin += ":" + std::to_string(port);
    return origin;
}

PageAccess::PageAccess(std::string_view folder, const std::vector<std::string>& origins)
    : folder_(NormalFolder(folder)) {
    for (const auto& origin : origins) {
        std::string normal = OriginOf(origin);
        if (!normal.empty()) origins_.push_back(std::move(normal));
    }
}

bool PageAccess::Allows(std::string_view uri) const {
    if (uri.substr(0, 7) == "file://") {
        if (folder_.empty()) return false;
        // A query or fragment is not part of the file's name.
        const std::string file(uri.substr(0, uri.find_first_of("?#")));
        std::unique_ptr<char, GFree> path(g_filename_from_uri(file.c_str(), nullptr, nullptr));
        if (!path) return false;
        const std::string real = RealPath(path.get());
        // Strictly longer, so the folder itself is refused and only what lies below it passes.
        return real.size() > folder_.size() && real.compare(0, folder_.size(), folder_) == 0;
    }
    const std::string origin = OriginOf(uri);
    return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

}  // namespace nerlo::shell
