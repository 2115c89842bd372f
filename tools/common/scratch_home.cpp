#include "tools/common/scratch_home.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "tools/common/names.h"

namespace fs = std::filesystem;

namespace tools {

ScratchHome::ScratchHome()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return;
    std::mt19937_64 gen(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("yondra-host-" + std::to_string(gen() % 1000000000ULL));
        if (!fs::create_directory(candidate, ec))
            continue;
        fs::path markers = candidate / "bin" / "Yondra";
        fs::create_directories(markers, ec);
        if (ec) {
            fs::remove_all(candidate, ec);
            return;
        }
        path_ = candidate.string();
        marker_dir_ = markers.string();
        return;
    }
}

ScratchHome::~ScratchHome()
{
    if (path_.empty())
        return;
    std::error_code ec;
    fs::remove_all(fs::path(path_), ec);
}

std::string ScratchHome::marker_path(const std::string &resource, const std::string &marker) const
{
    return (fs::path(marker_dir_) / (resource + marker)).string();
}

std::string ScratchHome::markers_text(const std::string &resource) const
{
    std::string text;
    for (const char *m : kMarkerNames) {
        std::FILE *f = std::fopen(marker_path(resource, m).c_str(), "rb");
        if (!f)
            continue;
        std::fclose(f);
        text += (text.empty() ? "" : ",") + std::string(m);
    }
    return text.empty() ? "none" : text;
}

} /* namespace tools */
