// Writes a large NTFS volume in minutes: mkntfs lays out a sparse image and
// its system files, then the records of a whole tree go straight into a new,
// contiguous $MFT; data clusters are allocated in $Bitmap but never written.
//   gen_volume FILES OUT.img [--size GIB] [--seed N]
// Writes OUT.img and OUT.img.json (what went in) through a temporary name.
#include "RecordWriter.h"
#include "VolumePlan.h"
#include "ntfs/BootSector.h"
#include "ntfs/Records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace gen;

namespace {

// Bump when the tree or the records change, so cached images get rebuilt.
constexpr int kGeneratorVersion = 1;
constexpr std::int64_t kNtfsTime = 133800000000000000; // late 2024
constexpr std::uint32_t kArchive = 0x20;

class Image {
public:
    explicit Image(const std::string &path) : fd_(open(path.c_str(), O_RDWR)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~Image() { close(fd_); }
    void Read(std::uint64_t offset, void *to, std::size_t n) const {
        if (pread(fd_, to, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
            throw std::runtime_error("short read");
    }
    void Write(std::uint64_t offset, const void *from, std::size_t n) const {
        if (pwrite(fd_, from, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
            throw std::runtime_error("short write");
    }

private:
    int fd_;
};

// The runs of a record's first unnamed attribute of a type, and its data size.
bool FindRuns(const std::vector<std::uint8_t> &record, std::uint32_t type, std::vector<Run> &runs, std::int64_t &size) {
    ntfs::AttributeWalk walk(ntfs::FileRecord(ntfs::Bytes(record.data(), record.size())).Attributes());
    for (ntfs::Attribute a; walk.Next(a);) {
        if (a.Type() != type || a.NameLength() != 0 || !a.IsNonResident()) continue;
        ntfs::MappingPairsWalk pairs(a.MappingPairs());
        for (ntfs::MappingPair p; pairs.Next(p);) runs.push_back({p.Lcn, static_cast<std::int64_t>(p.Length)});
        size = a.DataSize();
        return true;
    }
    return false;
}

std::vector<std::uint8_t> ReadRuns(const Image &img, const std::vector<Run> &runs, std::uint32_t cluster,
                                   std::int64_t size) {
    std::vector<std::uint8_t> out;
    for (const Run &r : runs) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(r.Length) * cluster);
        img.Read(static_cast<std::uint64_t>(r.Lcn) * cluster, out.data() + at, out.size() - at);
    }
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// Clusters for the new $MFT and the files' data, taken from $Bitmap's clear bits.
class Allocator {
public:
    explicit Allocator(std::vector<std::uint8_t> bits, std::int64_t total) : bits_(std::move(bits)), total_(total) {}
    Run Take(std::int64_t n) {
        for (std::int64_t start = cursor_;;) {
            if (start + n > total_) throw std::runtime_error("the volume is full: give a larger --size");
            std::int64_t k = start;
            while (k < start + n && !Used(k)) ++k;
            if (k == start + n) {
                for (k = start; k < start + n; ++k) bits_[static_cast<std::size_t>(k / 8)] |= 1 << (k % 8);
                cursor_ = start + n;
                return {start, n};
            }
            start = k + 1;
        }
    }
    const std::vector<std::uint8_t> &Bits() const { return bits_; }

private:
    bool Used(std::int64_t k) const { return (bits_[static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1; }
    std::vector<std::uint8_t> bits_;
    std::int64_t total_;
    std::int64_t cursor_ = 0;
};

// Records written in order from a first number, in large writes.
class RecordStream {
public:
    RecordStream(const Image &img, std::uint64_t mftOffset, std::uint32_t recordSize, std::int64_t first)
        : img_(img), mftOffset_(mftOffset), size_(recordSize), next_(first), flushed_(first) {}
    ~RecordStream() { Flush(); }
    std::uint8_t *Next() {
        if (buffer_.size() >= (std::size_t{32} << 20)) Flush();
        buffer_.resize(buffer_.size() + size_);
        ++next_;
        return buffer_.data() + buffer_.size() - size_;
    }
    std::int64_t Number() const { return next_; }
    void Flush() {
        img_.Write(mftOffset_ + static_cast<std::uint64_t>(flushed_) * size_, buffer_.data(), buffer_.size());
        flushed_ = next_;
        buffer_.clear();
    }

private:
    const Image &img_;
    std::uint64_t mftOffset_;
    std::uint32_t size_;
    std::int64_t next_, flushed_;
    std::vector<std::uint8_t> buffer_;
};

std::u16string Utf16(const std::string &s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if (c < 0xE0) {
            out.push_back(static_cast<char16_t>((c & 0x1F) << 6 | (s[i + 1] & 0x3F)));
            i += 2;
        } else {
            out.push_back(static_cast<char16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

std::uint64_t Reference(std::int64_t number, std::uint16_t sequence) {
    return static_cast<std::uint64_t>(number) | static_cast<std::uint64_t>(sequence) << 48;
}

struct Stats {
    std::int64_t Files = 0, Deleted = 0, Directories = 0, HardLinks = 0, Streams = 0, Extension = 0, InUse = 0,
                 Bytes = 0;
};

class Generator {
public:
    Generator(const std::string &path, std::int64_t files, std::uint64_t seed);
    Stats Write();

private:
    void ReadSystem();
    void WriteDirectories(RecordStream &out);
    void WriteFiles(RecordStream &out, RecordStream &ext);
    void WriteFile(RecordStream &out, RecordStream &ext, std::int64_t j);
    // reserve: room the attributes after this one need.
    void AddData(RecordWriter &w, std::u16string_view stream, std::int64_t size, std::size_t reserve = 0);
    std::vector<std::uint8_t> StandardInformation(std::int64_t time, std::uint32_t attributes) const;
    std::vector<std::uint8_t> FileName(std::uint64_t parent, std::int64_t time, std::int64_t allocated,
                                       std::int64_t size, std::uint32_t attributes, const std::u16string &name) const;
    void WriteRecordZero();
    void MarkInUse(std::int64_t n) { mftBits_[static_cast<std::size_t>(n / 8)] |= 1 << (n % 8); }
    std::uint64_t DirectoryReference(std::int32_t d) const {
        return d == 0 ? Reference(5, rootSequence_) : Reference(firstDir_ + d - 1, 1);
    }

    Image img_;
    VolumePlan plan_;
    ntfs::NtfsGeometry geo_{};
    std::vector<std::vector<std::uint8_t>> system_; // the records mkntfs wrote, as on disk
    std::vector<std::uint8_t> record0_;             // $MFT's record, fixed up
    std::vector<Run> bitmapRuns_;                   // $Bitmap's data
    std::int64_t bitmapSize_ = 0;
    std::unique_ptr<Allocator> clusters_;
    std::uint16_t rootSequence_ = 5;
    std::int64_t firstDir_ = 0, firstFile_ = 0, firstExt_ = 0, records_ = 0;
    Run mftRun_, mftBitmapRun_;
    std::vector<std::uint8_t> mftBits_;
    RecordWriter w_;
    Stats stats_;
};

Generator::Generator(const std::string &path, std::int64_t files, std::uint64_t seed)
    : img_(path), plan_(files, seed), w_(1024) {}

void Generator::ReadSystem() {
    std::uint8_t sector[ntfs::boot::SectorSize];
    img_.Read(0, sector, sizeof sector);
    std::string error;
    if (!ntfs::ParseNtfsBootSector(ntfs::Bytes(sector, sizeof sector), geo_, &error))
        throw std::runtime_error("mkntfs left no NTFS boot sector: " + error);
    if (geo_.BytesPerFileRecord != 1024) throw std::runtime_error("records of 1024 bytes expected");
    w_ = RecordWriter(geo_.BytesPerFileRecord);
    record0_.resize(geo_.BytesPerFileRecord);
    img_.Read(static_cast<std::uint64_t>(geo_.MftLcn) * geo_.BytesPerCluster, record0_.data(), record0_.size());
    ntfs::ApplyFixups(record0_.data(), record0_.size());
    std::vector<Run> mftRuns;
    std::int64_t mftSize = 0;
    if (!FindRuns(record0_, ntfs::type::Data, mftRuns, mftSize)) throw std::runtime_error("$MFT has no data runs");
    const std::vector<std::uint8_t> mft = ReadRuns(img_, mftRuns, geo_.BytesPerCluster, mftSize);
    for (std::size_t at = 0; at + geo_.BytesPerFileRecord <= mft.size(); at += geo_.BytesPerFileRecord)
        system_.emplace_back(mft.begin() + static_cast<std::ptrdiff_t>(at),
                             mft.begin() + static_cast<std::ptrdiff_t>(at + geo_.BytesPerFileRecord));
    std::vector<std::uint8_t> bitmapRecord = system_[6];
    ntfs::ApplyFixups(bitmapRecord.data(), bitmapRecord.size());
    if (!FindRuns(bitmapRecord, ntfs::type::Data, bitmapRuns_, bitmapSize_))
        throw std::runtime_error("$Bitmap has no data runs");
    clusters_ =
        std::make_unique<Allocator>(ReadRuns(img_, bitmapRuns_, geo_.BytesPerCluster, bitmapSize_), geo_.TotalClusters);
    rootSequence_ = ntfs::Bytes(system_[5].data(), system_[5].size()).U16(ntfs::record::SequenceNumber);
}

std::vector<std::uint8_t> Generator::StandardInformation(std::int64_t time, std::uint32_t attributes) const {
    std::vector<std::uint8_t> v(ntfs::stdinfo::Size);
    for (std::size_t t = 0; t < 4; ++t) Put<std::int64_t>(v.data(), ntfs::stdinfo::CreationTime + 8 * t, time);
    Put<std::uint32_t>(v.data(), ntfs::stdinfo::FileAttributes, attributes);
    return v;
}

std::vector<std::uint8_t> Generator::FileName(std::uint64_t parent, std::int64_t time, std::int64_t allocated,
                                              std::int64_t size, std::uint32_t attributes,
                                              const std::u16string &name) const {
    namespace fn = ntfs::filename;
    std::vector<std::uint8_t> v(fn::Name + 2 * name.size());
    Put<std::uint64_t>(v.data(), fn::ParentReference, parent);
    for (std::size_t t = 0; t < 4; ++t) Put<std::int64_t>(v.data(), fn::CreationTime + 8 * t, time);
    Put<std::int64_t>(v.data(), fn::AllocatedSize, allocated);
    Put<std::int64_t>(v.data(), fn::DataSize, size);
    Put<std::uint32_t>(v.data(), fn::FileAttributes, attributes);
    v[fn::NameLength] = static_cast<std::uint8_t>(name.size());
    v[fn::Namespace] = fn::NamespacePosix; // as ntfs-3g names files
    std::memcpy(v.data() + fn::Name, name.data(), 2 * name.size());
    return v;
}

void Generator::WriteDirectories(RecordStream &out) {
    namespace ir = ntfs::indexroot;
    // An empty index: readers that follow the parent references (and The
    // Sleuth Kit, which does too) find the children without one.
    std::uint8_t root[ir::Node + ir::NodeHeaderSize + ir::EntryHeaderSize] = {};
    Put<std::uint32_t>(root, ir::IndexedType, ntfs::type::FileName);
    Put<std::uint32_t>(root, ir::CollationRule, ir::CollationFileName);
    Put<std::uint32_t>(root, ir::IndexBlockSize, 4096);
    root[ir::ClustersPerIndexBlock] =
        static_cast<std::uint8_t>(std::max<std::uint32_t>(1, 4096 / geo_.BytesPerCluster));
    Put<std::uint32_t>(root, ir::Node + ir::EntriesOffset, ir::NodeHeaderSize);
    Put<std::uint32_t>(root, ir::Node + ir::IndexLength, ir::NodeHeaderSize + ir::EntryHeaderSize);
    Put<std::uint32_t>(root, ir::Node + ir::NodeAllocated, ir::NodeHeaderSize + ir::EntryHeaderSize);
    Put<std::uint16_t>(root, ir::Node + ir::NodeHeaderSize + ir::EntryLength, ir::EntryHeaderSize);
    Put<std::uint16_t>(root, ir::Node + ir::NodeHeaderSize + ir::EntryFlags, ir::EntryLast);
    for (std::int32_t d = 1; d < plan_.Directories(); ++d) {
        const std::int64_t n = out.Number();
        w_.Begin(static_cast<std::uint32_t>(n), 1, ntfs::record::FlagInUse | ntfs::record::FlagDirectory, 0, 1);
        const auto si = StandardInformation(kNtfsTime + d, 0);
        w_.Resident(ntfs::type::StandardInformation, {}, si.data(), static_cast<std::uint32_t>(si.size()));
        const auto fn = FileName(DirectoryReference(plan_.DirParent[static_cast<std::size_t>(d)]), kNtfsTime + d, 0, 0,
                                 ntfs::filename::FlagIndexPresent, Utf16(plan_.DirectoryName(d)));
        w_.Resident(ntfs::type::FileName, {}, fn.data(), static_cast<std::uint32_t>(fn.size()), true);
        w_.Resident(ntfs::type::IndexRoot, u"$I30", root, sizeof root);
        w_.Finish(out.Next());
        MarkInUse(n);
        ++stats_.Directories;
    }
}

void Generator::AddData(RecordWriter &w, std::u16string_view stream, std::int64_t size, std::size_t reserve) {
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> p(1024);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
        return p;
    }();
    if (size <= 600 && static_cast<std::size_t>(size) + 0x30 + reserve <= w.Room()) {
        w.Resident(ntfs::type::Data, stream, pattern.data(), static_cast<std::uint32_t>(size));
        return;
    }
    const std::int64_t n = (size + geo_.BytesPerCluster - 1) / geo_.BytesPerCluster;
    w.NonResident(ntfs::type::Data, stream, {clusters_->Take(n)}, size, geo_.BytesPerCluster);
}

} // namespace

namespace {

void Generator::WriteFile(RecordStream &out, RecordStream &ext, std::int64_t j) {
    std::string name;
    std::int64_t size = 0;
    plan_.NextFile(j, name, size);
    const std::uint8_t flags = plan_.Flags[static_cast<std::size_t>(j)];
    const bool deleted = flags & FILE_DELETED;
    const std::vector<std::int32_t> links = (flags & FILE_LINKED) ? plan_.LinkFolders() : std::vector<std::int32_t>{};
    const std::int64_t n = out.Number();
    const auto sequence = static_cast<std::uint16_t>(deleted ? 2 : 1); // freed records count one reuse more
    const std::int64_t clusters = (size + geo_.BytesPerCluster - 1) / geo_.BytesPerCluster;
    const std::int64_t allocated =
        size <= 600 ? static_cast<std::int64_t>(Align8(size)) : clusters * geo_.BytesPerCluster;
    w_.Begin(static_cast<std::uint32_t>(n), sequence, deleted ? 0 : ntfs::record::FlagInUse, 0,
             static_cast<std::uint16_t>(1 + links.size()));
    const auto si = StandardInformation(kNtfsTime + j, kArchive);
    w_.Resident(ntfs::type::StandardInformation, {}, si.data(), static_cast<std::uint32_t>(si.size()));
    const auto fn = FileName(DirectoryReference(plan_.Owner[static_cast<std::size_t>(j)]), kNtfsTime + j, allocated,
                             size, kArchive, Utf16(name));
    // Extra names go to extension records, listed in the base record's
    // attribute list as a volume writer would after the record filled up.
    std::vector<std::vector<std::vector<std::uint8_t>>> held; // per extension record, its names
    if (!links.empty()) {
        std::size_t room = 0;
        for (std::size_t k = 0; k < links.size(); ++k) {
            auto link = FileName(DirectoryReference(links[k]), kNtfsTime + j, allocated, size, kArchive,
                                 Utf16(plan_.LinkName(name, j, static_cast<int>(k))));
            const std::size_t need = Align8(ntfs::resident::HeaderSize + link.size());
            if (held.empty() || need > room) {
                held.emplace_back();
                room = 1024 - 0x38 - 8;
            }
            room -= need;
            held.back().push_back(std::move(link));
        }
        // Instances in the base record: $STANDARD_INFORMATION 0, the list 1, the name 2, $DATA 3.
        std::vector<std::uint8_t> list;
        auto entry = [&list](std::uint32_t type, std::uint64_t segment, std::uint16_t instance) {
            namespace le = ntfs::listentry;
            std::uint8_t e[0x20] = {};
            Put<std::uint32_t>(e, le::Type, type);
            Put<std::uint16_t>(e, le::Length, sizeof e);
            e[le::NameOffset] = le::MinimumSize;
            Put<std::uint64_t>(e, le::SegmentReference, segment);
            Put<std::uint16_t>(e, le::Instance, instance);
            list.insert(list.end(), e, e + sizeof e);
        };
        entry(ntfs::type::StandardInformation, Reference(n, sequence), 0);
        entry(ntfs::type::FileName, Reference(n, sequence), 2);
        for (std::size_t r = 0; r < held.size(); ++r)
            for (std::size_t k = 0; k < held[r].size(); ++k)
                entry(ntfs::type::FileName, Reference(ext.Number() + static_cast<std::int64_t>(r), 1),
                      static_cast<std::uint16_t>(k));
        entry(ntfs::type::Data, Reference(n, sequence), 3);
        w_.Resident(ntfs::type::AttributeList, {}, list.data(), static_cast<std::uint32_t>(list.size()));
    }
    w_.Resident(ntfs::type::FileName, {}, fn.data(), static_cast<std::uint32_t>(fn.size()), true);
    const bool streamed = (flags & FILE_STREAMED) && !deleted;
    AddData(w_, {}, size, streamed ? 256 : 0); // the streams' two attributes take less
    if (streamed) {
        static const char zone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
        w_.Resident(ntfs::type::Data, u"Zone.Identifier", zone, sizeof zone - 1);
        ++stats_.Streams;
        if (j % 3 == 0) {
            AddData(w_, u"favicon", 2048);
            ++stats_.Streams;
        }
    }
    w_.Finish(out.Next());
    if (deleted) {
        ++stats_.Deleted;
        return;
    }
    MarkInUse(n);
    ++stats_.Files;
    stats_.Bytes += size;
    for (const auto &names : held) {
        const std::int64_t e = ext.Number();
        w_.Begin(static_cast<std::uint32_t>(e), 1, ntfs::record::FlagInUse, Reference(n, sequence), 0);
        for (const auto &link : names)
            w_.Resident(ntfs::type::FileName, {}, link.data(), static_cast<std::uint32_t>(link.size()), true);
        w_.Finish(ext.Next());
        MarkInUse(e);
        ++stats_.Extension;
        stats_.HardLinks += static_cast<std::int64_t>(names.size());
    }
}

void Generator::WriteFiles(RecordStream &out, RecordStream &ext) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t j = 0; j < plan_.Slots(); ++j) {
        WriteFile(out, ext, j);
        if (j % 1000000 == 999999) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(stderr, "  %lld/%lld files, %.0f/s\n", static_cast<long long>(j + 1),
                         static_cast<long long>(plan_.Slots()), (j + 1) / s);
        }
    }
}

void Generator::WriteRecordZero() {
    const ntfs::Bytes old(record0_.data(), record0_.size());
    w_.Begin(0, old.U16(ntfs::record::SequenceNumber), ntfs::record::FlagInUse, 0, 1);
    ntfs::AttributeWalk walk(ntfs::FileRecord(old).Attributes());
    for (ntfs::Attribute a; walk.Next(a);)
        if (a.Type() == ntfs::type::StandardInformation || a.Type() == ntfs::type::FileName)
            w_.Copy(a.bytes().data(), a.Length());
    w_.NonResident(ntfs::type::Data, {}, {mftRun_}, records_ * geo_.BytesPerFileRecord, geo_.BytesPerCluster);
    w_.NonResident(ntfs::type::Bitmap, {}, {mftBitmapRun_}, static_cast<std::int64_t>(mftBits_.size()),
                   geo_.BytesPerCluster);
    std::vector<std::uint8_t> rec(geo_.BytesPerFileRecord);
    w_.Finish(rec.data());
    img_.Write(static_cast<std::uint64_t>(mftRun_.Lcn) * geo_.BytesPerCluster, rec.data(), rec.size());
    img_.Write(static_cast<std::uint64_t>(geo_.MftMirrLcn) * geo_.BytesPerCluster, rec.data(), rec.size());
    // Both boot sectors (the first and the copy after the volume's last sector) name the new $MFT.
    std::uint8_t sector[ntfs::boot::SectorSize];
    for (std::uint64_t at : {std::uint64_t{0}, static_cast<std::uint64_t>(geo_.NumberSectors) * geo_.BytesPerSector}) {
        img_.Read(at, sector, sizeof sector);
        Put<std::int64_t>(sector, ntfs::boot::MftLcn, mftRun_.Lcn);
        img_.Write(at, sector, sizeof sector);
    }
}

Stats Generator::Write() {
    ReadSystem();
    const std::uint32_t rs = geo_.BytesPerFileRecord, cs = geo_.BytesPerCluster;
    firstDir_ = static_cast<std::int64_t>(system_.size());
    firstFile_ = firstDir_ + plan_.Directories() - 1;
    firstExt_ = firstFile_ + plan_.Slots();
    std::int64_t linked = 0;
    for (std::uint8_t f : plan_.Flags) linked += (f & FILE_LINKED) ? 1 : 0;
    records_ = (firstExt_ + 2 * linked + 63) / 64 * 64;
    mftRun_ = clusters_->Take(records_ * rs / cs);
    mftBits_.assign((static_cast<std::size_t>(records_) / 8 + 7) / 8 * 8, 0);
    mftBitmapRun_ = clusters_->Take((static_cast<std::int64_t>(mftBits_.size()) + cs - 1) / cs);
    const std::uint64_t mftOffset = static_cast<std::uint64_t>(mftRun_.Lcn) * cs;
    for (std::size_t n = 1; n < system_.size(); ++n) {
        img_.Write(mftOffset + n * rs, system_[n].data(), rs);
        if (ntfs::Bytes(system_[n].data(), rs).U16(ntfs::record::Flags) & ntfs::record::FlagInUse)
            MarkInUse(static_cast<std::int64_t>(n));
    }
    MarkInUse(0);
    {
        RecordStream out(img_, mftOffset, rs, firstDir_), ext(img_, mftOffset, rs, firstExt_);
        WriteDirectories(out);
        WriteFiles(out, ext);
        // The rest of $MFT: records never used.
        while (ext.Number() < records_) {
            w_.Begin(static_cast<std::uint32_t>(ext.Number()), 1, 0, 0, 0);
            w_.Finish(ext.Next());
        }
    }
    WriteRecordZero();
    img_.Write(static_cast<std::uint64_t>(mftBitmapRun_.Lcn) * cs, mftBits_.data(), mftBits_.size());
    std::int64_t done = 0;
    for (const Run &r : bitmapRuns_) {
        const std::int64_t n = std::min<std::int64_t>(r.Length * cs, bitmapSize_ - done);
        img_.Write(static_cast<std::uint64_t>(r.Lcn) * cs, clusters_->Bits().data() + done,
                   static_cast<std::size_t>(n));
        done += n;
    }
    for (std::uint8_t b : mftBits_) stats_.InUse += std::popcount(b);
    return stats_;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_volume FILES OUT.img [--size GIB] [--seed N]\n");
        return 2;
    }
    const std::int64_t files = std::atoll(argv[1]);
    const std::string out = argv[2];
    double gib = std::max(4.0, std::ceil(files * 12.0 * 1024 / (1 << 30)));
    std::uint64_t seed = 20261215;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--size") gib = std::atof(argv[i + 1]);
        else if (opt == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const std::string part = out + ".part";
    const auto t0 = std::chrono::steady_clock::now();
    try {
        std::remove(part.c_str());
        const int fd = open(part.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        const bool sized = fd >= 0 && ftruncate(fd, static_cast<off_t>(gib * (1 << 30))) == 0;
        if (fd >= 0) close(fd);
        if (!sized) throw std::runtime_error("cannot create " + part);
        const std::string mk = "mkntfs -F -Q -q -L VolarixGen '" + part + "' 2>/dev/null";
        if (std::system(mk.c_str()) != 0) throw std::runtime_error("mkntfs failed (apt-get install ntfs-3g)");
        Generator g(part, files, seed);
        const Stats s = g.Write();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        FILE *json = std::fopen((out + ".json").c_str(), "w");
        if (!json) throw std::runtime_error("cannot write " + out + ".json");
        std::fprintf(json,
                     "{\"generator\": \"gen_volume %d\", \"seed\": %llu, \"requested_files\": %lld, \"image_gib\": %g,"
                     " \"files\": %lld, \"deleted\": %lld, \"directories\": %lld, \"hard_links\": %lld,"
                     " \"named_streams\": %lld, \"extension_records\": %lld, \"records_in_use\": %lld,"
                     " \"bytes\": %lld, \"fill_seconds\": %.1f}\n",
                     kGeneratorVersion, static_cast<unsigned long long>(seed), static_cast<long long>(files), gib,
                     static_cast<long long>(s.Files), static_cast<long long>(s.Deleted),
                     static_cast<long long>(s.Directories + 1), static_cast<long long>(s.HardLinks),
                     static_cast<long long>(s.Streams), static_cast<long long>(s.Extension),
                     static_cast<long long>(s.InUse), static_cast<long long>(s.Bytes), secs);
        std::fclose(json);
        if (std::rename(part.c_str(), out.c_str()) != 0) throw std::runtime_error("cannot rename " + part);
        std::fprintf(stderr, "  done in %.0f s: %lld records in use\n", secs, static_cast<long long>(s.InUse));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gen_volume: %s\n", e.what());
        return 1;
    }
    return 0;
}
