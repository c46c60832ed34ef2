// The volume as a body file (format 3) for a timeline with `mactime -b`.
#pragma once

#include "ExportSink.h"
#include "OutputBuffer.h"

#include <string>

class TBodyfileSink : public TExportSink {
public:
    explicit TBodyfileSink(std::FILE *out) : out_(out) {}
    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &entry) override { return Line(entry); }
    bool File(const TExportEntry &entry) override { return Line(entry); }
    bool Finish() override { return out_.Flush(); }

private:
    TOutputBuffer out_;
    std::string escaped_;
    bool Line(const TExportEntry &entry);
};
