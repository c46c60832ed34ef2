// The volume in the JSON export format that ncdu and gdu import (-f): the
// tree with apparent size (real size) and disk usage (used size) per entry.
#pragma once

#include "ExportSink.h"
#include "OutputBuffer.h"

class TNcduSink : public TExportSink {
public:
    TNcduSink(std::FILE *out, std::string version) : out_(out), version_(std::move(version)) {}
    bool Begin(const TExportVolume &volume) override;
    bool Directory(const TExportEntry &entry) override;
    bool EndDirectory() override;
    bool File(const TExportEntry &entry) override;
    bool Finish() override;

private:
    TOutputBuffer out_;
    std::string version_;
    void Info(const TExportEntry &entry);
};
