#include "BodyfileSink.h"

#include "ExportText.h"

bool TBodyfileSink::Line(const TExportEntry &e) {
    std::string &t = out_.Text();
    t.append("0|");
    // The format has no quoting: as fls does, a control character becomes
    // '^'; so does the field separator, which would shift the fields. A NUL
    // and an unpaired surrogate take the escapes of AppendNameText first.
    auto put = [&t](char c) { t.push_back(static_cast<unsigned char>(c) < 0x20 || c == '|' ? '^' : c); };
    const std::size_t at = t.size();
    bool odd = false;
    for (char c : e.Path) {
        odd |= MayNeedNameEscape(c);
        put(c);
    }
    if (odd && NeedsNameEscapes(e.Path)) {
        t.resize(at);
        escaped_.clear();
        AppendNameText(e.Path, escaped_);
        for (char c : escaped_) put(c);
    }
    t.push_back('|');
    AppendDecimal(e.ID, t);
    // Read-only entries lose the write bits, as fls shows them.
    const bool readOnly = e.Flags & 0x1;
    t.append(e.IsDirectory ? "|d/d" : "|r/r");
    t.append(readOnly ? "r-xr-xr-x|0|0|" : "rwxrwxrwx|0|0|");
    AppendDecimal(e.RealSize, t);
    for (std::int64_t time : {e.Accessed, e.Modified, e.MftChanged, e.Created}) {
        t.push_back('|');
        AppendDecimal(time > 0 ? UnixSeconds(time) : 0, t);
    }
    t.push_back('\n');
    return out_.Drain();
}
