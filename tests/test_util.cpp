#include "test_util.h"

#include "platform/drives/DriveTable.h"
#include "platform/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#ifndef VOLARIX_FIXTURES
#error "VOLARIX_FIXTURES must name the fixture folder"
#endif

namespace fs = std::filesystem;

namespace {
// A folder of this run's own under the system's temporary folder; empty when
// none could be made.
std::string BaseTemp() {
    // Never destroyed: the cleanup at exit still needs it.
    static const std::string *dir = [] {
        std::error_code e;
        const fs::path tmp = fs::temp_directory_path(e);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && !e; ++attempt) {
            const fs::path d = tmp / ("volarix-test-" + std::to_string(random()));
            if (fs::create_directory(d, e)) return new std::string(d.generic_string());
        }
        return new std::string();
    }();
    return *dir;
}
struct Cleanup {
    ~Cleanup() {
        std::error_code e;
        if (!BaseTemp().empty()) fs::remove_all(BaseTemp(), e);
    }
} g_cleanup;
} // namespace

std::string TempDir() {
    static int n = 0;
    std::string d = BaseTemp() + "/t" + std::to_string(++n);
    std::error_code e;
    fs::create_directories(d, e);
    return d;
}

// Decompressed with gzip; where there is none (a Windows build), taken from
// the folder VOLARIX_FIXTURE_IMAGES names, which holds them decompressed.
std::string FixtureImage(const std::string &name) {
    const std::string out = BaseTemp() + "/" + name + ".img";
    std::error_code e;
    if (fs::exists(out, e)) return out;
    if (const char *ready = std::getenv("VOLARIX_FIXTURE_IMAGES")) {
        return fs::copy_file(std::string(ready) + "/" + name + ".img", out, e) ? out : std::string();
    }
    const std::string gz = std::string(VOLARIX_FIXTURES) + "/" + name + ".img.gz";
    if (!fs::exists(gz, e)) return {};
    if (std::system(("gzip -dc '" + gz + "' > '" + out + "'").c_str()) != 0) {
        fs::remove(out, e); // no half-written image for the next call to find
        return {};
    }
    return out;
}

std::string SampleImage() {
    const std::string path = std::string(VOLARIX_FIXTURES) + "/../../samples/sample.img";
    std::error_code e;
    return fs::exists(path, e) ? path : std::string();
}

std::string ReadFileBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

std::string RunCommand(const std::string &command, int *status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
#ifdef _WIN32
    if (status) *status = rc;
#else
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
    return out;
}

// The shell's "command -v": on Windows there is no such command, so no tool
// is found and the tests that need one are skipped.
bool HaveCommand(const std::string &name) {
    int status = 0;
    RunCommand("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

const TFileID *ScannedVolume::Find(std::int64_t id) const {
    for (const TFileID &e : Table.Items)
        if (e.ID == id) return &e;
    return nullptr;
}

const TFileDetails *ScannedVolume::Details(std::int64_t id) const {
    const TFileID *e = Find(id);
    return e ? &Table.Details[static_cast<std::size_t>(e - Table.Items.data())] : nullptr;
}

const TRecordExtras *ScannedVolume::Extras(std::int64_t id) const {
    const TFileID *e = Find(id);
    return e ? &Table.Extras[static_cast<std::size_t>(e - Table.Items.data())] : nullptr;
}

std::string ScannedVolume::PathOf(std::int64_t id) const {
    std::int32_t i = Table.FindIndex(static_cast<std::int32_t>(id));
    if (i < 0) return {};
    std::string p = platform::ToUtf8(Table.Path(i));
    for (char &c : p)
        if (c == '\\') c = '/';
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
    return p;
}

std::unique_ptr<ScannedVolume> ScanImage(const std::string &path, int partition) {
    platform::ResetDrives();
    std::string error;
    auto letters = platform::AddSource(path, partition, &error);
    if (letters.empty()) return nullptr;
    auto s = std::make_unique<ScannedVolume>();
    s->Letter = letters[0];
    s->Volume = std::make_unique<TNTFSVolume>(std::string(1, s->Letter) + ":\\");
    s->Table.KeepExtras = true;
    s->Volume->EnumerateFiles(s->Table, nullptr);
    s->Table.BuildPaths();
    s->Table.TrimNames();
    s->Volume->ComputeUsedSizes(s->Table);
    return s;
}

namespace {
// One line of "fls -r -p -l -u":
// "r/r 67-128-2:\tA/small.txt\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
struct SleuthLine {
    std::int64_t Record = 0;
    int AttributeType = 0; // 0 when the line names none
    bool Directory = false, OwnName = true;
    std::string Path;
    std::int64_t Size = 0;
};

bool ParseSleuthLine(const std::string &line, SleuthLine &out) {
    if (line.size() < 5 || line[1] != '/' || line[3] != ' ') return false;
    const char type = line[2];
    const std::size_t colon = line.find(":\t");
    if (colon == std::string::npos || (type != 'r' && type != 'd')) return false;
    const std::string inode = line.substr(4, colon - 4);
    if (inode.find_first_not_of("0123456789-") != std::string::npos) return false;
    std::vector<std::string> fields;
    std::istringstream rest(line.substr(colon + 2));
    std::string f;
    while (std::getline(rest, f, '\t')) fields.push_back(f);
    if (fields.size() < 6 || fields[0].rfind("$OrphanFiles", 0) == 0) return false;
    const std::size_t d1 = inode.find('-');
    const std::size_t d2 = inode.find('-', d1 + 1);
    out.Record = std::atoll(inode.substr(0, d1).c_str());
    out.AttributeType = d1 == std::string::npos ? 0 : std::atoi(inode.substr(d1 + 1, d2 - d1 - 1).c_str());
    out.Directory = type == 'd';
    out.OwnName = line[0] != '-';
    out.Path = fields[0];
    out.Size = std::atoll(fields[5].c_str());
    return true;
}

bool LastNameHasColon(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return path.find(':', slash == std::string::npos ? 0 : slash) != std::string::npos;
}

// A named stream is listed as "NAME:STREAM" (of a folder "NAME/.:STREAM")
// beside the plain "NAME" of the same record. A name may itself contain ":",
// so the test is by the record's other names; a record whose names all look
// like streams (its unnamed data is not listed) has only streams.
bool NamesAStream(const std::string &path, const std::set<std::string> &namesOfRecord) {
    bool allLookLikeStreams = true;
    for (const std::string &other : namesOfRecord) {
        allLookLikeStreams = allLookLikeStreams && LastNameHasColon(other);
        if (other.size() >= path.size() || path.compare(0, other.size(), other) != 0) continue;
        if (path[other.size()] == ':' || path.compare(other.size(), 3, "/.:") == 0) return true;
    }
    return allLookLikeStreams;
}

std::string SleuthOffset(long long sectorOffset) {
    return sectorOffset ? "-o " + std::to_string(sectorOffset) + " " : std::string();
}
} // namespace

std::map<std::int64_t, SleuthRecord> SleuthListing(const std::string &image, long long sectorOffset) {
    std::istringstream in(RunCommand("fls -r -p -l -u " + SleuthOffset(sectorOffset) + "'" + image + "' 2>/dev/null"));
    std::vector<SleuthLine> lines;
    std::map<std::int64_t, SleuthRecord> out;
    std::string text;
    for (SleuthLine l; std::getline(in, text);) {
        if (!ParseSleuthLine(text, l)) continue;
        lines.push_back(l);
        if (l.Directory) out[l.Record].Directory = true;
        if (!l.OwnName) out[l.Record].OwnName = false;
    }
    std::map<std::int64_t, std::set<std::string>> names;
    for (const SleuthLine &l : lines) names[l.Record].insert(l.Path);
    for (const SleuthLine &l : lines) {
        if (NamesAStream(l.Path, names[l.Record])) continue;
        SleuthRecord &r = out[l.Record];
        r.Paths.insert(l.Path);
        if (l.AttributeType == 128) r.Size = l.Size;
        // Without an attribute in the line The Sleuth Kit could not read the
        // record's attributes (it refuses runs longer than the volume, as a
        // large sparse file has); its size is then unknown.
        else if (l.AttributeType == 0 && !r.Directory && r.Size == -1)
            r.Size = -2;
    }
    return out;
}

bool SleuthSaysUnallocated(const std::string &image, long long sectorOffset, std::int64_t record) {
    const std::string meta = RunCommand("istat " + SleuthOffset(sectorOffset) + "'" + image + "' " +
                                        std::to_string(record) + " 2>/dev/null");
    return meta.find("Not Allocated") != std::string::npos;
}
