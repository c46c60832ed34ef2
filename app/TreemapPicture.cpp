#include "TreemapPicture.h"

#include "Report.h"

#include "analysis/TreemapPainter.h"

#include <QBuffer>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>
#include <memory>

int CheckTreemapCommand(const TCommand &cmd) {
    if (cmd.TreemapPngGiven && cmd.ExportGiven) {
        ReportError("", "--export and --treemap-png cannot be given together");
        return kExitUsage;
    }
    if (cmd.TreemapPngGiven && cmd.Format != TCommand::TFormat::Listing) {
        ReportError("", "option '--format' needs --export");
        return kExitUsage;
    }
    if (cmd.SizeGiven && !cmd.TreemapPngGiven) {
        ReportError("", "option '--size' needs --treemap-png");
        return kExitUsage;
    }
    return kExitOk;
}

namespace {

// The legend's texts need fonts, which need a QGuiApplication: one on the
// "offscreen" platform needs no display. Where the program already has an
// application object, that one is used.
struct TTextSupport {
    // The application may take its options out of argv: each one gets a fresh copy.
    char Name[8] = "volarix", Option[10] = "-platform", Platform[10] = "offscreen";
    char *Argv[4] = {Name, Option, Platform, nullptr};
    int Argc = 3;
    QGuiApplication App{Argc, Argv};
};

std::unique_ptr<TTextSupport> TextSupport() {
    if (QCoreApplication::instance()) return nullptr;
    return std::make_unique<TTextSupport>();
}

// Errors are one line on standard error: the toolkit's notes about the
// session it finds (no runtime folder, no fonts configured) are left out.
class TQuietToolkit {
public:
    TQuietToolkit()
        : previous_(qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {})) {}
    ~TQuietToolkit() { qInstallMessageHandler(previous_); }
    TQuietToolkit(const TQuietToolkit &) = delete;
    TQuietToolkit &operator=(const TQuietToolkit &) = delete;

private:
    QtMessageHandler previous_;
};

QByteArray TreemapPng(const TCommand &cmd, const TVolumeAnalysis &analysis) {
    const TQuietToolkit quiet;
    const std::unique_ptr<TTextSupport> text = TextSupport();
    const TTreemapTree tree = BuildTreemapTree(analysis);
    TTreemapLayout layout;
    const QImage image = RenderTreemap(tree, tree.Root, QSize(cmd.TreemapWidth, cmd.TreemapHeight), layout);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) png.clear();
    return png;
}

} // namespace

int WriteTreemapPicture(const TCommand &cmd, const TVolumeAnalysis &analysis, TExportTarget &output) {
    const std::string shownName = cmd.TreemapPng.empty() ? "standard output" : cmd.TreemapPng;
    const QByteArray png = TreemapPng(cmd, analysis);
    if (png.isEmpty()) {
        ReportError(shownName, "the picture could not be made");
        return kExitFailure;
    }
    return WriteTarget(output, shownName, [&png](std::FILE *out, std::string &) {
        return std::fwrite(png.constData(), 1, static_cast<std::size_t>(png.size()), out) ==
               static_cast<std::size_t>(png.size());
    });
}
