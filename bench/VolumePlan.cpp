#include "VolumePlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace gen {
namespace {

const char *const kWords[] = {
    "data",    "report", "backup", "photo",   "music", "video",  "project", "build",    "cache",  "config",  "archive",
    "user",    "system", "logs",   "temp",    "docs",  "src",    "include", "assets",   "images", "shared",  "public",
    "private", "work",   "home",   "drivers", "fonts", "media",  "library", "packages", "tools",  "release", "debug",
    "setup",   "update", "win",    "office",  "mail",  "notes",  "scans",   "invoices", "budget", "plans",   "draft",
    "final",   "old",    "new",    "misc",    "test",  "sample", "export",  "import"};
const char *const kExts[] = {".txt", ".log", ".dat",  ".ini",  ".xml", ".json", ".dll",  ".exe", ".jpg",
                             ".png", ".pdf", ".docx", ".xlsx", ".cfg", ".bin",  ".html", ".css", ".js",
                             ".mp3", ".zip", ".tmp",  ".bak",  ".cab", ".msi",  ".sys",  ".h",   ".cpp"};
// A few names outside ASCII, as real volumes carry them.
const char *const kOdd[] = {"résumé", "Übersicht", "日本語", "данные", "ελληνικά", "naïve", "café"};

template <std::size_t N> const char *Pick(std::mt19937_64 &rng, const char *const (&list)[N]) {
    return list[rng() % N];
}
double Uniform(std::mt19937_64 &rng) { return std::generate_canonical<double, 53>(rng); }

std::int64_t FileSize(std::mt19937_64 &rng) {
    const double u = Uniform(rng);
    if (u < 0.05) return 0;
    if (u < 0.72) return 1 + static_cast<std::int64_t>(rng() % 600);
    const double lo = u < 0.9998 ? std::log(1024.0) : std::log(double(1 << 20));
    const double hi = u < 0.9998 ? std::log(32.0 * 1024) : std::log(16.0 * (1 << 20));
    return static_cast<std::int64_t>(std::exp(lo + (hi - lo) * Uniform(rng)));
}

} // namespace

VolumePlan::VolumePlan(std::int64_t files, std::uint64_t seed)
    : treeRng_(seed), fileRng_(seed + 1), linkRng_(seed + 2) {
    const std::int32_t ndirs = static_cast<std::int32_t>(std::max<std::int64_t>(8, files / 13));
    // Preferential attachment gives the heavy-tailed fan-out of real trees:
    // slots lists each folder once plus once per child it has.
    std::vector<std::int32_t> slots{0}, depth{0};
    DirParent.assign(1, 0);
    dirNames_.assign(1, "");
    for (std::int32_t i = 1; i < ndirs; ++i) {
        std::int32_t parent = slots[treeRng_() % slots.size()];
        if (depth[static_cast<std::size_t>(parent)] >= 14) parent = 0;
        std::string word = Pick(treeRng_, kWords);
        if (Uniform(treeRng_) < 0.01) word = Pick(treeRng_, kOdd);
        if (Uniform(treeRng_) < 0.7) {
            dirNames_.push_back(word + "_" + std::to_string(i));
        } else {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            dirNames_.push_back(word + " " + std::to_string(i));
        }
        DirParent.push_back(parent);
        depth.push_back(depth[static_cast<std::size_t>(parent)] + 1);
        slots.push_back(i);
        slots.push_back(parent);
    }
    // Files per folder: Pareto weights, capped so no folder swallows the volume.
    std::vector<double> cumulative(static_cast<std::size_t>(ndirs));
    double sum = 0;
    for (double &c : cumulative) c = sum += std::min(1.0 / std::pow(1.0 - Uniform(treeRng_), 1.0 / 1.1), 2000.0);
    Deleted = files / 50;
    const std::int64_t total = files + Deleted;
    Owner.resize(static_cast<std::size_t>(total));
    for (std::int32_t &o : Owner)
        o = static_cast<std::int32_t>(std::upper_bound(cumulative.begin(), cumulative.end(), Uniform(treeRng_) * sum) -
                                      cumulative.begin());
    std::sort(Owner.begin(), Owner.end()); // folder by folder, as copy tools write
    for (std::int32_t &o : Owner) o = std::min(o, ndirs - 1);
    // Deleted, linked and streamed files: disjoint picks.
    std::vector<std::int64_t> pick(static_cast<std::size_t>(total));
    std::iota(pick.begin(), pick.end(), 0);
    const std::int64_t linked = total / 40, streamed = total / 1000;
    Flags.assign(static_cast<std::size_t>(total), 0);
    for (std::int64_t k = 0; k < Deleted + linked + streamed; ++k) {
        std::swap(pick[static_cast<std::size_t>(k)], pick[static_cast<std::size_t>(k + treeRng_() % (total - k))]);
        const std::uint8_t flag = k < Deleted ? FILE_DELETED : k < Deleted + linked ? FILE_LINKED : FILE_STREAMED;
        Flags[static_cast<std::size_t>(pick[static_cast<std::size_t>(k)])] = flag;
    }
}

std::string VolumePlan::DirectoryName(std::int32_t d) { return dirNames_[static_cast<std::size_t>(d)]; }

void VolumePlan::NextFile(std::int64_t j, std::string &name, std::int64_t &size) {
    const char *word = Pick(fileRng_, kWords);
    if (Uniform(fileRng_) < 0.005) word = Pick(fileRng_, kOdd);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(j));
    name.assign(word).append(hex).append(Pick(fileRng_, kExts));
    size = FileSize(fileRng_);
}

std::vector<std::int32_t> VolumePlan::LinkFolders() {
    std::vector<std::int32_t> out(1 + linkRng_() % 4);
    for (std::int32_t &d : out) d = static_cast<std::int32_t>(linkRng_() % DirParent.size());
    return out;
}

std::string VolumePlan::LinkName(const std::string &name, std::int64_t j, int k) {
    // Component-store style: long names, so a few links fill a record.
    const std::string stem = name.substr(0, name.rfind('.'));
    char tail[96];
    std::snprintf(tail, sizeof tail, "_31bf3856ad364e35_10.0.%d.%lld_none_%016llx", 19041 + k,
                  static_cast<long long>(j % 9973), static_cast<unsigned long long>(linkRng_()));
    return "amd64_" + stem + tail;
}

} // namespace gen
