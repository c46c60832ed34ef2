// Where the export goes: standard output, a device or pipe written in place,
// or a regular file written under a temporary name and renamed at the end, so
// that a failed or interrupted export never leaves a cut-off file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

class TExportTarget {
public:
    TExportTarget() = default;
    ~TExportTarget() { Discard(); }
    TExportTarget(const TExportTarget &) = delete;
    TExportTarget &operator=(const TExportTarget &) = delete;

    // Opens the target before the scan, so that an unwritable file is
    // reported at once. name empty: standard output.
    bool Prepare(const std::string &name, std::string &why);
    // The stream to write; a device or pipe is opened only now, once the
    // scan has succeeded.
    std::FILE *Open(std::string &why);
    // Flushes and closes; renames the temporary file into place.
    bool Finish(std::string &why);
    // The temporary file being written, for a writer that needs a name (a
    // database); empty when the target is standard output, a device or a pipe.
    std::string TempPath() const;
    // Closes and removes what an unfinished export left.
    void Discard();

private:
    std::string name_, target_;
    bool inPlace_ = false;
    std::FILE *file_ = nullptr;
};

// Opens output, lets write fill the stream and finishes it: an exit status.
// A failure is reported as one line naming shownName and the target is
// discarded; write sets why when it fails (left empty: errno's text).
int WriteTarget(TExportTarget &output, const std::string &shownName,
                const std::function<bool(std::FILE *out, std::string &why)> &write);
