// The volume as CSV (RFC 4180): one row per file or directory, CR LF, UTF-8.
#pragma once

#include "ExportSink.h"
#include "OutputBuffer.h"

class TCsvSink : public TExportSink {
public:
    explicit TCsvSink(std::FILE *out) : out_(out) {}
    bool Begin(const TExportVolume &volume) override;
    bool Directory(const TExportEntry &entry) override { return Row(entry); }
    bool File(const TExportEntry &entry) override { return Row(entry); }
    bool Finish() override { return out_.Flush(); }

private:
    TOutputBuffer out_;
    bool Row(const TExportEntry &entry);
};
