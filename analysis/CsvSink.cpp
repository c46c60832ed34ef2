#include "CsvSink.h"

#include "ExportText.h"

bool TCsvSink::Begin(const TExportVolume &) {
    out_.Text().append("path,name,type,real_size,allocated_size,used_size,subtree_real_size,"
                       "subtree_allocated_size,subtree_used_size,files,folders,flags,attributes,created,"
                       "modified,accessed,mft_changed,record,parent_record\r\n");
    return true;
}

bool TCsvSink::Row(const TExportEntry &e) {
    std::string &t = out_.Text();
    AppendCsvName(e.Path, t);
    t.push_back(',');
    AppendCsvName(e.Name, t);
    t.append(e.IsDirectory ? ",directory" : ",file");
    for (std::int64_t v : {e.RealSize, e.AllocatedSize, e.UsedSize, e.SubtreeRealSize, e.SubtreeAllocatedSize,
                           e.SubtreeUsedSize, std::int64_t{e.Files}, std::int64_t{e.Folders}}) {
        t.push_back(',');
        AppendDecimal(v, t);
    }
    t.push_back(',');
    AppendHex32(e.Flags, t);
    t.push_back(',');
    AppendFlagLetters(e.Flags, t);
    for (std::int64_t time : {e.Created, e.Modified, e.Accessed, e.MftChanged}) {
        t.push_back(',');
        AppendIsoTime(time, t);
    }
    t.push_back(',');
    AppendDecimal(e.ID, t);
    t.push_back(',');
    AppendDecimal(e.ParentID, t);
    t.append("\r\n");
    return out_.Drain();
}
