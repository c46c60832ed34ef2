#include "ExportTarget.h"

#include "Report.h"

#include "platform/System.h"

#include <cerrno>
#include <cstring>

bool TExportTarget::Prepare(const std::string &name, std::string &why) {
    name_ = name;
    platform::HandleExportSignals();
    if (name.empty()) return true;
    target_ = name;
    platform::FileStatus st;
    std::string missing;
    if (platform::GetFileStatus(name, st, missing)) {
        if (st.Directory) {
            why = std::strerror(EISDIR);
            return false;
        }
        // A file the user may not write is left alone, as cp leaves it (root
        // may replace a read-only file).
        if (!platform::CanWrite(name, why)) return false;
        if (!st.Regular) {
            inPlace_ = true;
            return true;
        }
        // Renaming over a symbolic link would replace the link itself: the
        // file it names is replaced.
        target_ = platform::ResolvedPath(name);
    } else if (platform::IsSymbolicLink(name)) {
        // Nor is a link to a missing file written through, as with cp.
        why =
            missing == std::strerror(ENOENT) ? "is a symbolic link to a missing file; not written through it" : missing;
        return false;
    }
    return platform::CreateTempFile(target_, file_, why);
}

std::FILE *TExportTarget::Open(std::string &why) {
    if (name_.empty()) return stdout;
    if (inPlace_) {
        file_ = std::fopen(name_.c_str(), "wb");
        if (!file_) why = std::strerror(errno);
    }
    return file_;
}

bool TExportTarget::Finish(std::string &why) {
    std::FILE *f = name_.empty() ? stdout : file_;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (!ok) why = std::strerror(errno ? errno : EIO);
    if (!name_.empty()) {
        file_ = nullptr;
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            why = std::strerror(errno);
        }
        if (ok && !inPlace_) ok = platform::CommitTempFile(target_, why);
    }
    return ok;
}

std::string TExportTarget::TempPath() const {
    return name_.empty() || inPlace_ ? std::string() : platform::TempFilePath();
}

void TExportTarget::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!name_.empty() && !inPlace_) platform::DiscardTempFile();
}

int WriteTarget(TExportTarget &output, const std::string &shownName,
                const std::function<bool(std::FILE *out, std::string &why)> &write) {
    std::string why;
    std::FILE *out = output.Open(why);
    if (!out) {
        ReportError(shownName, why);
        return kExitFailure;
    }
    errno = 0;
    if (!write(out, why) || !output.Finish(why)) {
        ReportError(shownName, why.empty() ? std::strerror(errno ? errno : EIO) : why);
        output.Discard();
        return kExitFailure;
    }
    return kExitOk;
}
