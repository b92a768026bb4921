/*
 * Picks the settings folder by a fixed precedence, an explicit choice first and the per-user
 * folders only for an installed program, and creates a folder on request.
 */
#include "DataFolder.h"

#include <filesystem>
#include <system_error>

namespace {
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

std::string chooseDataFolder(const DataFolderPlace& place) {
    if (!place.chosen.empty()) return place.chosen;
    // Slashes are trimmed on both sides, so "/usr/bin/" and "/usr/bin" count as the same place.
    if (place.installedBinDir.empty() ||
        withoutTrailingSlash(place.executableDir) != withoutTrailingSlash(place.installedBinDir))
        return "";
    if (!place.xdgConfigHome.empty() && place.xdgConfigHome[0] == '/')
        return withoutTrailingSlash(place.xdgConfigHome) + "/eyeshare";
    if (!place.home.empty()) return withoutTrailingSlash(place.home) + "/.config/eyeshare";
    return "";
}

bool makeDataFolder(const std::string& folder, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Success is judged by the error code, because create_directories also returns false when the
    // folder already exists.
    if (error) {
        why = error.message();
        return false;
    }
    return true;
}
