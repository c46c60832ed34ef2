#include "test_util.h"

#include "platform/DriveTable.h"
#include "platform/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#ifndef VOLARIX_FIXTURES
#error "VOLARIX_FIXTURES must name the fixture folder"
#endif

namespace {
std::string BaseTemp() {
    // Never destroyed: the cleanup at exit still needs it.
    static const std::string *dir = [] {
        char tmpl[] = "/tmp/volarix-test-XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        return new std::string(d ? d : "/tmp");
    }();
    return *dir;
}
struct Cleanup {
    ~Cleanup() {
        std::string d = BaseTemp();
        if (d.rfind("/tmp/volarix-test-", 0) == 0) std::system(("rm -rf '" + d + "'").c_str());
    }
} g_cleanup;
} // namespace

std::string TempDir() {
    static int n = 0;
    std::string d = BaseTemp() + "/t" + std::to_string(++n);
    std::system(("mkdir -p '" + d + "'").c_str());
    return d;
}

std::string FixtureImage(const std::string &name) {
    const std::string out = BaseTemp() + "/" + name + ".img";
    if (::access(out.c_str(), R_OK) == 0) return out;
    const std::string gz = std::string(VOLARIX_FIXTURES) + "/" + name + ".img.gz";
    if (::access(gz.c_str(), R_OK) != 0) return {};
    if (std::system(("gzip -dc '" + gz + "' > '" + out + "'").c_str()) != 0) {
        ::unlink(out.c_str()); // no half-written image for the next call to find
        return {};
    }
    return out;
}

std::string SampleImage() {
    const std::string path = std::string(VOLARIX_FIXTURES) + "/../../samples/sample.img";
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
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

std::string RunCommand(const std::string &command, int *status) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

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
    s->Volume->EnumerateFiles(s->Table, nullptr);
    s->Table.BuildPaths();
    s->Table.TrimNames();
    s->Volume->ComputeUsedSizes(s->Table);
    return s;
}

std::map<long long, SleuthRecord> SleuthListing(const std::string &image, long long sectorOffset) {
    std::map<long long, SleuthRecord> out;
    std::string cmd = "fls -r -p -l ";
    if (sectorOffset) cmd += "-o " + std::to_string(sectorOffset) + " ";
    std::istringstream lines(RunCommand(cmd + "'" + image + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // "r/r 67-128-1:\tA/small.txt\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
        if (line.size() < 5 || line[1] != '/' || line[3] != ' ') continue;
        char type = line[2];
        // "-/r": The Sleuth Kit does not know the entry's own type (an extension record).
        if ((type != 'r' && type != 'd') || line[0] == '-') continue;
        std::size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        std::string inode = line.substr(4, colon - 4);
        if (inode.find('*') != std::string::npos || inode.find("realloc") != std::string::npos) continue;
        std::vector<std::string> fields;
        std::istringstream rest(line.substr(colon + 2));
        std::string f;
        while (std::getline(rest, f, '\t')) fields.push_back(f);
        if (fields.size() < 6) continue;
        const std::string &path = fields[0];
        if (path.rfind("$OrphanFiles", 0) == 0) continue;
        std::size_t dash = inode.find('-');
        long long number = std::atoll(inode.substr(0, dash).c_str());
        std::size_t slash = path.rfind('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        bool stream = last.find(':') != std::string::npos;
        SleuthRecord &r = out[number];
        if (stream) continue;
        r.Directory = type == 'd';
        r.Paths.insert(path);
        if (inode.find("-128-") != std::string::npos) r.Size = std::atoll(fields[5].c_str());
    }
    return out;
}
