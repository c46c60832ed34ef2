#include "TypesSink.h"

#include "ExportText.h"

bool TTypesSink::File(const TExportEntry &e) {
    tally_.Add(e.Name, e.RealSize, e.AllocatedSize, e.UsedSize);
    return true;
}

bool TTypesSink::Finish() {
    std::string &t = out_.Text();
    t.append("extension,files,real_size,allocated_size,used_size,share\r\n");
    for (const TFileType &type : tally_.Table()) {
        AppendCsvName(type.Extension, t);
        for (std::int64_t v : {type.Files, type.RealSize, type.AllocatedSize, type.UsedSize}) {
            t.push_back(',');
            AppendDecimal(v, t);
        }
        const std::int64_t share = ShareHundredths(type.RealSize, tally_.TotalRealSize());
        t.push_back(',');
        AppendDecimal(share / 100, t);
        t.push_back('.');
        t.push_back(static_cast<char>('0' + share / 10 % 10));
        t.push_back(static_cast<char>('0' + share % 10));
        t.append("\r\n");
        if (!out_.Drain()) return false;
    }
    return out_.Flush();
}
