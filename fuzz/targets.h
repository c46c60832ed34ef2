// The bodies of the fuzz targets, shared by the libFuzzer programs and the
// replay test so that any compiler runs the corpus and the regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input is a whole volume or disk image: partition table, boot sector and
// the bootstrap of $MFT, then a few record requests.
int FuzzBootstrap(const std::uint8_t *data, std::size_t size);
// The input is one file record, spliced into a small template volume.
int FuzzRecord(const std::uint8_t *data, std::size_t size);
// The input is a whole small image: scan, paths, used sizes and every path.
int FuzzScan(const std::uint8_t *data, std::size_t size);

// The input is a saved scan (a database of the sqlite export, an ncdu JSON
// export, gzip-compressed or not): read, then listed and exported as FuzzScan.
int FuzzSavedScan(const std::uint8_t *data, std::size_t size);

struct FuzzTarget {
    const char *Name; // folder name under fuzz/corpus and fuzz/regressions
    int (*Run)(const std::uint8_t *, std::size_t);
};
extern const FuzzTarget kFuzzTargets[5];

// The template volume of FuzzRecord with its last record in use replaced by
// the input, as FuzzRecord scans it; number is that record's number.
std::vector<std::uint8_t> VolumeWithRecord(const std::uint8_t *data, std::size_t size, std::int64_t &number);

// The template volume of FuzzRecord: where it is read from.
void SetFuzzTemplatePath(const std::string &path);
