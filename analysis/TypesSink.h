// The files of the volume by extension, as CSV (RFC 4180, CR LF, UTF-8): one
// row per extension, largest real size first, no total row. A file is what
// the csv format lists as one: a base record with its extension records'
// sizes folded in, system files included.
#pragma once

#include "ExportSink.h"
#include "FileTypes.h"
#include "OutputBuffer.h"

class TTypesSink : public TExportSink {
public:
    explicit TTypesSink(std::FILE *out) : out_(out) {}
    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &) override { return true; }
    bool File(const TExportEntry &entry) override;
    bool TreeOrder() const override { return false; }
    bool Finish() override;

private:
    TOutputBuffer out_;
    TFileTypeTally tally_;
};
