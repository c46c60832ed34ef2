#include "NcduSink.h"

#include "ExportText.h"

bool TNcduSink::Begin(const TExportVolume &volume) {
    std::string &t = out_.Text();
    t.append("[1,2,{\"progname\":\"volarix\",\"progver\":");
    AppendJsonString(version_, t);
    t.append(",\"timestamp\":");
    AppendDecimal(volume.ScanTime, t);
    t.push_back('}');
    return true;
}

void TNcduSink::Info(const TExportEntry &e) {
    std::string &t = out_.Text();
    t.append(",\n{\"name\":");
    AppendJsonName(e.Name, t);
    // Sizes the folder sums leave out (a directory's own index) are left out
    // here too, so the totals ncdu makes are the listing's.
    t.append(",\"asize\":");
    AppendDecimal(e.Summed ? e.RealSize : 0, t);
    t.append(",\"dsize\":");
    AppendDecimal(e.Summed ? e.UsedSize : 0, t);
    t.append(",\"ino\":");
    AppendDecimal(e.ID, t);
    // A file reached by more than one name, marked as ncdu marks one; it is
    // listed once here, so the totals stay as they are.
    if (!e.IsDirectory && e.Links > 1) {
        t.append(",\"hlnkc\":true,\"nlink\":");
        AppendDecimal(e.Links, t);
    }
    const std::int64_t mtime = e.Modified > 0 ? UnixSeconds(e.Modified) : 0;
    if (mtime > 0) {
        t.append(",\"mtime\":");
        AppendDecimal(mtime, t);
    }
    t.push_back('}');
}

bool TNcduSink::Directory(const TExportEntry &e) {
    out_.Text().append(",\n[");
    const std::size_t at = out_.Text().size();
    Info(e);
    // The information block opens the directory's array: no comma before it.
    out_.Text().erase(at, 2);
    return out_.Drain();
}

bool TNcduSink::EndDirectory() {
    out_.Text().push_back(']');
    return out_.Drain();
}

bool TNcduSink::File(const TExportEntry &e) {
    Info(e);
    return out_.Drain();
}

bool TNcduSink::Finish() {
    out_.Text().append("]\n");
    return out_.Flush();
}
