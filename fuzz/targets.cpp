#include "targets.h"

#include "ntfs/Layout.h"
#include "platform/drives/DriveTable.h"
#include "platform/Utf.h"
#include "volume/NTFSQuery.h"

#ifdef VOLARIX_FUZZ_ANALYSIS
#include "analysis/Analysis.h"
#include "analysis/CsvSink.h"
#include "analysis/Export.h"
#include "analysis/ExportWalk.h"
#include "analysis/Headless.h"
#include "analysis/Listing.h"
#include "analysis/NcduSink.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#ifndef VOLARIX_FUZZ_TEMPLATE
#define VOLARIX_FUZZ_TEMPLATE ""
#endif

namespace {

// An anonymous in-memory file reached through /proc/self/fd, so the inputs
// take the same road as an image on disk.
class MemoryImage {
public:
    MemoryImage() {
        fd_ = ::memfd_create("volarix-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    void Assign(const std::uint8_t *data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        Write(0, data, size);
    }
    void Write(std::size_t offset, const std::uint8_t *data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
            if (n <= 0) std::abort();
            data += n;
            offset += static_cast<std::size_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    }
    const std::string &Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

MemoryImage &Image() {
    static MemoryImage *image = new MemoryImage();
    return *image;
}

// A crash rather than a silent pass when a bound that the scan promises breaks.
void Require(bool condition) {
    if (!condition) std::abort();
}

// Bounds the scan promises whatever the volume holds.
void CheckTable(const TFileIDs &table, std::size_t imageSize) {
    // A record takes at least 256 bytes of the image.
    Require(static_cast<std::size_t>(table.Count()) <= imageSize / 256 + 1);
    for (std::int32_t i = 1; i < table.Count(); ++i) Require(table.Items[i - 1].ID < table.Items[i].ID);
    std::string text;
    for (std::int32_t i = 0; i < table.Count(); ++i) {
        text.clear();
        table.AppendPathUtf8(i, text);
        // A path is a chain of at most 16384 names of at most 256 units.
        Require(text.size() <= 16384u * 257u * 3u);
        platform::AppendUtf8(table.Name(i), text);
    }
}

#ifdef VOLARIX_FUZZ_ANALYSIS
// Kept so that the reads are not left out.
volatile std::size_t g_touched = 0;

// Reads every text an export sink is handed, in either order.
class TTouchSink : public TExportSink {
public:
    explicit TTouchSink(bool treeOrder) : treeOrder_(treeOrder) {}
    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &e) override { return Touch(e); }
    bool File(const TExportEntry &e) override { return Touch(e); }
    bool Finish() override {
        g_touched = sum_;
        return true;
    }
    bool TreeOrder() const override { return treeOrder_; }

private:
    bool Touch(const TExportEntry &e) {
        for (char c : e.Path) sum_ += static_cast<unsigned char>(c);
        for (char c : e.Name) sum_ += static_cast<unsigned char>(c);
        return true;
    }
    bool treeOrder_;
    std::size_t sum_ = 0;
};

// The whole-volume walks: in tree order into the nested and the flat
// formats, by record number, each on one thread and piped to a second.
void ExportWholeVolume(const TVolumeAnalysis &analysis, std::FILE *sink) {
    TExportVolume volume;
    volume.Root = analysis.RootPath;
    for (std::size_t pipeFrom : {std::size_t{0}, ~std::size_t{0}}) {
        TExportWalk walk(analysis);
        walk.PipeFrom = pipeFrom;
        TCsvSink csv(sink);
        TNcduSink ncdu(sink, "fuzz");
        TTouchSink byRecord(false);
        walk.Run(volume, {&csv, &ncdu});
        walk.Run(volume, {&byRecord});
    }
}
#endif

// A scan of one drive as the program runs it, then what is shown and exported.
// imageSize 0: no bound on the entries (a saved scan's are a few bytes each).
void ScanDrive(char letter, std::size_t imageSize) {
    const std::string root = std::string(1, letter) + ":\\";
#ifdef VOLARIX_FUZZ_ANALYSIS
    (void)platform::DescribeProblem(letter);
    TVolumeAnalysis analysis;
    if (!analysis.ChooseDrive(root)) return;
    analysis.ScanDrive();
    if (!analysis.ScanDone || !analysis.FileIDs()) return;
    CheckTable(*analysis.FileIDs(), imageSize ? imageSize : ~std::size_t{0} / 2);
    static std::FILE *sink = std::fopen("/dev/null", "w");
    TListingOptions options;
    options.ShowFiles = true;
    const TListing first = FirstListing(analysis, options, false);
    WriteExport(sink, GridOf(analysis, first));
    const TListing all = FirstListing(analysis, options, true);
    WriteExport(sink, GridOf(analysis, all));
    ExportWholeVolume(analysis, sink);
#else
    TNTFSVolume volume(root);
    TFileIDs table;
    volume.EnumerateFiles(table, nullptr);
    table.BuildPaths();
    table.TrimNames();
    volume.ComputeUsedSizes(table);
    CheckTable(table, imageSize);
#endif
}

std::string g_templatePath = VOLARIX_FUZZ_TEMPLATE;

struct RecordTemplate {
    std::vector<std::uint8_t> Bytes;
    std::int64_t Number = -1; // the record that the input replaces
    std::uint64_t Offset = 0; // its first byte in the image
    std::uint32_t RecordSize = 0;
};

const RecordTemplate &Template() {
    static RecordTemplate *t = [] {
        auto *r = new RecordTemplate();
        std::ifstream f(g_templatePath, std::ios::binary);
        r->Bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (r->Bytes.empty()) {
            std::fprintf(stderr, "fuzz template %s cannot be read\n", g_templatePath.c_str());
            std::abort();
        }
        Image().Assign(r->Bytes.data(), r->Bytes.size());
        auto src = platform::ByteSource::Open(Image().Path(), nullptr, nullptr);
        auto img = src ? platform::NtfsImage::Open(src, 0, src->Size(), nullptr) : nullptr;
        if (!img) std::abort();
        // The last record in use: a user file whose number the others never name.
        r->Number = img->InUseAtOrBelow(img->MftRecordCount() - 1);
        r->RecordSize = img->Geometry().BytesPerFileRecord;
        std::int64_t at = img->RecordVolumeOffset(r->Number);
        if (r->Number < 16 || at < 0) std::abort();
        r->Offset = static_cast<std::uint64_t>(at);
        return r;
    }();
    return *t;
}

// The input as the only source: its drives, or why there are none.
std::vector<char> AddInput(const std::uint8_t *data, std::size_t size, std::string &error) {
    Image().Assign(data, size);
    platform::ResetDrives();
    return platform::AddSource(Image().Path(), 0, &error);
}

} // namespace

void SetFuzzTemplatePath(const std::string &path) { g_templatePath = path; }

int FuzzBootstrap(const std::uint8_t *data, std::size_t size) {
    std::string error;
    const std::vector<char> letters = AddInput(data, size, error);
    Require(!letters.empty() || !error.empty());
    for (char letter : letters) {
        std::string problem = platform::DescribeProblem(letter);
        auto drive = platform::FindDrive(letter);
        // A saved scan is no volume: its readers have targets of their own.
        if (!drive || !problem.empty() || drive->SavedScan) continue;
        auto src = platform::ByteSource::Open(drive->SourcePath, nullptr, nullptr);
        auto img = src ? platform::NtfsImage::Open(src, drive->Offset, drive->Length, &error) : nullptr;
        Require(img != nullptr);
        Require(img->MftRecordCount() > 0 && img->MftRecordCount() < (std::int64_t{1} << 31));
        win::NTFS_VOLUME_DATA_BUFFER vd{};
        img->VolumeData(vd);
        (void)img->FreeClusters();
        (void)platform::ToUtf8(img->Label());
        platform::RecordCursor cursor(*img);
        std::vector<std::uint8_t> out(12 + img->Geometry().BytesPerFileRecord);
        win::DWORD got = 0;
        for (std::int64_t n :
             {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{5}, std::int64_t{6}, std::int64_t{16},
              img->MftRecordCount() - 1, img->MftRecordCount(), std::int64_t{1} << 40})
            img->FileRecord(cursor, n, out.data(), out.size(), &got);
        (void)img->RecordVolumeOffset(img->MftRecordCount() - 1);
    }
    platform::ResetDrives();
    return 0;
}

std::vector<std::uint8_t> VolumeWithRecord(const std::uint8_t *data, std::size_t size, std::int64_t &number) {
    const RecordTemplate &t = Template();
    const std::uint32_t rs = t.RecordSize;
    // Exactly one record: nothing past it that could hide a read beyond its end.
    std::vector<std::uint8_t> rec(rs, 0);
    std::memcpy(rec.data(), data, std::min<std::size_t>(size, rs));
    // Make the update sequence agree with the sectors so the record reads,
    // unless the byte after the record asks for it torn.
    const bool torn = size > rs && (data[rs] & 1) != 0;
    const ntfs::Bytes header(rec.data(), rec.size());
    const std::uint16_t usaOfs = header.U16(ntfs::record::UsaOffset);
    const std::uint16_t usaCount = header.U16(ntfs::record::UsaCount);
    constexpr std::size_t stride = ntfs::record::UsaStride;
    if (!torn && usaCount == rs / stride + 1 && usaOfs >= 8 && usaOfs + 2u * usaCount <= rs) {
        for (std::size_t i = 1; i < usaCount; ++i) {
            std::uint8_t *end = rec.data() + i * stride - 2;
            rec[usaOfs + 2 * i] = end[0];
            rec[usaOfs + 2 * i + 1] = end[1];
            end[0] = rec[usaOfs];
            end[1] = rec[usaOfs + 1];
        }
    }
    std::vector<std::uint8_t> volume = t.Bytes;
    std::memcpy(volume.data() + t.Offset, rec.data(), rec.size());
    number = t.Number;
    return volume;
}

int FuzzRecord(const std::uint8_t *data, std::size_t size) {
    const RecordTemplate &t = Template();
    const std::uint32_t rs = t.RecordSize;
    std::int64_t n = -1;
    const std::vector<std::uint8_t> image = VolumeWithRecord(data, size, n);
    Image().Assign(image.data(), image.size());
    platform::ResetDrives();
    std::string error;
    std::vector<char> letters = platform::AddSource(Image().Path(), 0, &error);
    Require(letters.size() == 1);

    TNTFSVolume volume(std::string(1, letters[0]) + ":\\");
    Require(volume.BytesPerFileRecord == rs);
    if (volume.OpenVolume()) {
        bool isDirectory = false, isSystem = false;
        std::u16string name;
        TRecordInfo info;
        if (volume.ParseRecord(isDirectory, isSystem, name, info, n)) Require(name.size() <= 1 + 255);
        std::int64_t realSize = 0, allocatedSize = 0;
        volume.ReadBaseSizes(realSize, allocatedSize, n);
        TAttributes list;
        volume.LoadAttributes(list, n);
        Require(list.Count >= 0 && static_cast<std::uint32_t>(list.Count) <= rs / 16);
        TDataRuns runs;
        for (std::int32_t k = 0; k <= list.Count; ++k) {
            volume.DecodeDataRuns(static_cast<std::uint8_t>(k), runs, n);
            Require(static_cast<std::uint32_t>(runs.Count) <= rs);
        }
        (void)platform::ToUtf8(name);
    }
    volume.CloseVolume();
    ScanDrive(letters[0], t.Bytes.size());
    platform::ResetDrives();
    return 0;
}

int FuzzScan(const std::uint8_t *data, std::size_t size) {
    std::string error;
    const std::vector<char> letters = AddInput(data, size, error);
    for (char letter : letters) ScanDrive(letter, size);
    platform::ResetDrives();
    return 0;
}

int FuzzSavedScan(const std::uint8_t *data, std::size_t size) {
    std::string error;
    const std::vector<char> letters = AddInput(data, size, error);
    for (char letter : letters) ScanDrive(letter, 0);
    platform::ResetDrives();
    return 0;
}

const FuzzTarget kFuzzTargets[5] = {
    {"bootstrap", FuzzBootstrap}, {"record", FuzzRecord},           {"scan", FuzzScan},
    {"saved_sqlite", FuzzSavedScan}, {"saved_json", FuzzSavedScan},
};
