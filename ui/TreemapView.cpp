/*
 * Draws a subtree as a treemap on a worker and turns mouse positions back into file-table entries.
 * ShowEntry, and resizes and shows after a short wait, lead to Start, which copies the settings
 * for the worker; the finished TResult returns through a queued call to Deliver on the widget's
 * thread. generation_ numbers the requests, so a late result of an older one is ignored. Painting,
 * hit tests and marks use the tree and layout Deliver stored. DropTables must run before the
 * analysis tables change, since the worker reads them through a pointer.
 */
#include "TreemapView.h"

#include "VisibleText.h"

#include "analysis/Analysis.h"
#include "analysis/Listing.h"
#include "analysis/TreemapPainter.h"
#include "platform/Utf.h"
#include "platform/Workers.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

// What one worker run produces, handed over as a whole so that the tree, layout, image and palette
// belong together.
struct TTreemapView::TResult {
    std::shared_ptr<const TTreemapTree> Tree;
    TTreemapLayout Layout;
    QImage Image;
    TTreemapPalette Palette;
};

TTreemapView::TTreemapView(QWidget *parent) : QWidget(parent) {
    setObjectName("Treemap");
    setMouseTracking(true);
    setMinimumHeight(60);
    // Resizes come in bursts: start once they settle.
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(40);
    connect(settle_, &QTimer::timeout, this, &TTreemapView::Start);
}

TTreemapView::~TTreemapView() { worker_.reset(); }

void TTreemapView::ShowEntry(const TVolumeAnalysis *analysis, std::int32_t root, char unit, TSizeBasis basis) {
    // The tree depends on the analysis and the size basis alone; a new root or unit reuses it and
    // costs just a new layout and picture.
    if (analysis != analysis_ || basis != basis_) tree_.reset();
    analysis_ = analysis;
    rootEntry_ = root;
    unit_ = unit;
    basis_ = basis;
    Start();
}

// The worker goes first, as it reads the tables. Raising generation_ then makes Deliver ignore a
// result already waiting in the event queue.
void TTreemapView::DropTables() {
    worker_.reset();
    settle_->stop();
    ++generation_;
    pending_ = false;
    analysis_ = nullptr;
    tree_.reset();
    layout_ = {};
    image_ = {};
    palette_ = {};
    marked_ = -1;
    markedEntry_ = -1;
    highlightTiles_.clear();
    update();
}

// Each call restarts the 40 ms wait, so a run of resizes ends in one Start. The repaint shows the
// pending note meanwhile.
void TTreemapView::Request() {
    settle_->start();
    update();
}

bool TTreemapView::Pending() const { return pending_ || settle_->isActive(); }

void TTreemapView::Start() {
    settle_->stop();
    worker_.reset(); // the request under way is dropped
    ++generation_;
    // A hidden or empty widget starts no work; showEvent and resizeEvent ask again later.
    pending_ = analysis_ && analysis_->ScanDone && isVisible() && width() > 0 && height() > 0;
    update();
    if (!pending_) return;
    // The worker gets copies of these, because the members may change on the widget's thread while
    // it runs.
    const std::uint64_t generation = generation_;
    const TVolumeAnalysis *analysis = analysis_;
    const std::shared_ptr<const TTreemapTree> tree = tree_;
    const std::int32_t rootEntry = rootEntry_;
    const TSizeBasis basis = basis_;
    const TTileGrowth growth = growth_;
    const QSize size = this->size();
    worker_ = std::make_unique<TWorkers>();
    worker_->Start([=, this](std::stop_token stop) {
        auto result = std::make_shared<TResult>();
        // Builds a tree only when none was kept; the shared pointer keeps a reused one alive even
        // if tree_ is reset meanwhile.
        result->Tree = tree ? tree : std::make_shared<const TTreemapTree>(BuildTreemapTree(*analysis, basis, stop));
        if (stop.stop_requested()) return;
        const TTreemapTree &t = *result->Tree;
        // A negative root entry means the whole tree, and an entry without a node falls back to
        // the same root.
        const std::int32_t node = rootEntry < 0 ? t.Root : t.NodeOfEntry(rootEntry);
        result->Image =
            RenderTreemap(t, node < 0 ? t.Root : node, size, result->Layout, stop, growth, &result->Palette);
        if (stop.stop_requested()) return;
        // Queued, so that Deliver runs on the widget's thread, where the members and the painting
        // belong.
        QMetaObject::invokeMethod(
            this, [this, generation, result] { Deliver(generation, result); }, Qt::QueuedConnection);
    });
}

void TTreemapView::Deliver(std::uint64_t generation, std::shared_ptr<TResult> result) {
    // If a resize raised generation_ from 4 to 5 while request 4 was finishing, its result ends
    // here and request 5 stays pending.
    if (generation != generation_) return;
    worker_.reset();
    pending_ = false;
    tree_ = std::move(result->Tree);
    layout_ = std::move(result->Layout);
    image_ = std::move(result->Image);
    palette_ = std::move(result->Palette);
    // Tile numbers hold for one layout only, so the mark is found again from the entry, which
    // stays the same between pictures.
    marked_ = markedEntry_ >= 0 ? layout_.TileOf(*tree_, tree_->NodeOfEntry(markedEntry_)) : -1;
    FindHighlightTiles();
    update();
    emit PictureReady();
}

std::optional<QRgb> TTreemapView::ExtensionColour(const std::string &extension) const {
    // Coloured by growth, the picture shows no extension's colour.
    if (!tree_ || image_.isNull() || palette_.ByExtension.empty() || palette_.Growth) return std::nullopt;
    const auto &names = tree_->Extensions;
    const auto found = std::find(names.begin(), names.end(), extension);
    // The first name in the list is treated like an unknown extension: both get the colour for the
    // rest. So does an index past the palette, such as 12 with 12 colours.
    if (found == names.end() || found == names.begin()) return palette_.Other;
    const auto k = static_cast<std::size_t>(found - names.begin());
    return k < palette_.ByExtension.size() ? palette_.ByExtension[k] : palette_.Other;
}

void TTreemapView::SetHighlight(std::function<bool(std::int32_t entry)> highlighted) {
    highlighted_ = std::move(highlighted);
    FindHighlightTiles();
    update();
}

// Once a picture or a highlight, not at every repaint.
void TTreemapView::FindHighlightTiles() {
    highlightTiles_.clear();
    if (!highlighted_ || !tree_) return;
    for (std::int32_t t = 0; t < static_cast<std::int32_t>(layout_.Tiles.size()); ++t) {
        const TTreemapTile &tile = layout_.Tiles[static_cast<std::size_t>(t)];
        // Keeps to leaf tiles that stand for a single node; the directory test below then leaves
        // just files for the callback.
        if (tile.Rest || tile.Node < 0 || !layout_.Leaf(t)) continue;
        const TTreemapNode &node = tree_->Nodes[static_cast<std::size_t>(tile.Node)];
        if (!node.Directory && highlighted_(node.Entry)) highlightTiles_.push_back(t);
    }
}

void TTreemapView::DrawHighlight(QPainter &p) const {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 0), 1));
    for (const std::int32_t t : highlightTiles_) {
        const TTreemapRect &r = layout_.Tiles[static_cast<std::size_t>(t)].Rect;
        // Half a pixel inwards keeps the 1-pixel line inside the tile: from 10 to 20, the line
        // runs at 10.5 and 19.5.
        p.drawRect(QRectF(r.X0, r.Y0, r.Width(), r.Height()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

// The entry is remembered even without a tree, so that Deliver can mark it once a picture arrives.
void TTreemapView::MarkEntry(std::int32_t entry) {
    markedEntry_ = entry;
    marked_ = tree_ && entry >= 0 ? layout_.TileOf(*tree_, tree_->NodeOfEntry(entry)) : -1;
    update();
}

// Read back from the marked tile, not from markedEntry_, so it is -1 while the wanted entry has no
// tile.
std::int32_t TTreemapView::MarkedEntry() const {
    return tree_ && marked_ >= 0
               ? tree_->Nodes[static_cast<std::size_t>(layout_.Tiles[static_cast<std::size_t>(marked_)].Node)].Entry
               : -1;
}

std::int32_t TTreemapView::RootEntry() const {
    return tree_ && layout_.Root >= 0 ? tree_->Nodes[static_cast<std::size_t>(layout_.Root)].Entry : -1;
}

std::int32_t TTreemapView::NodeAt(QPoint pos) const {
    // While a new picture is being made, the old one answers no clicks or tooltips.
    if (!tree_ || pending_) return -1;
    // Tests the pixel's centre: pixel (12, 7) is looked up at (12.5, 7.5).
    const std::int32_t t = layout_.TileAt(static_cast<float>(pos.x()) + 0.5f, static_cast<float>(pos.y()) + 0.5f);
    return t < 0 ? -1 : layout_.Tiles[static_cast<std::size_t>(t)].Node;
}

std::int32_t TTreemapView::EntryAt(QPoint pos) const {
    const std::int32_t node = NodeAt(pos);
    return node < 0 ? -1 : tree_->Nodes[static_cast<std::size_t>(node)].Entry;
}

// A file's tile gives the entry of its parent folder, a folder's own area that folder.
std::int32_t TTreemapView::DirectoryAt(QPoint pos) const {
    std::int32_t node = NodeAt(pos);
    if (node >= 0 && !tree_->Nodes[static_cast<std::size_t>(node)].Directory)
        node = tree_->Nodes[static_cast<std::size_t>(node)].Parent;
    return node < 0 ? -1 : tree_->Nodes[static_cast<std::size_t>(node)].Entry;
}

QString TTreemapView::ToolTipAt(QPoint pos) const {
    const std::int32_t node = NodeAt(pos);
    if (node < 0 || !analysis_ || !analysis_->FileIDs()) return {};
    const TTreemapNode &n = tree_->Nodes[static_cast<std::size_t>(node)];
    // The share is of the subtree shown, not of the volume.
    const std::int64_t total = tree_->Nodes[static_cast<std::size_t>(layout_.Root)].Size;
    const std::string path = analysis_->RootPath.substr(0, 2) + platform::ToUtf8(analysis_->FileIDs()->Path(n.Entry));
    // Size and share in the regional format, as the grid writes them.
    std::string share;
    AppendShare(total > 0 ? Permille(n.Size, total) : 0, TNumberFormat::System(), share);
    // The strings go in with one arg call, so a "%2" within a file name is not taken for a
    // placeholder.
    return QString("%1\n%2 %3 (%4)")
        .arg(VisibleText(QString::fromStdString(path)), QString::fromStdString(SizeText(n.Size, unit_)),
             QString::fromLatin1(SizeBasisName(tree_->Basis)), QString::fromStdString(share));
}

void TTreemapView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (!image_.isNull()) {
        p.drawImage(0, 0, image_);
        // pending_ is still false during the wait after a resize, so highlight and mark stay on
        // the old picture until Start runs.
        if (!pending_) DrawHighlight(p);
        if (marked_ >= 0 && !pending_) {
            const TTreemapRect &r = layout_.Tiles[static_cast<std::size_t>(marked_)].Rect;
            const QRectF box(r.X0, r.Y0, r.Width(), r.Height());
            // A white line over a wider black one stands out on light and dark tiles alike.
            p.setPen(QPen(Qt::black, 3));
            p.drawRect(box.adjusted(1, 1, -1, -1));
            p.setPen(QPen(Qt::white, 1));
            p.drawRect(box.adjusted(1, 1, -1, -1));
        }
    }
    // A large subtree takes a while: say so at once, over the old picture.
    if (Pending() && analysis_) DrawPendingNote(p);
}

void TTreemapView::DrawPendingNote(QPainter &p) const {
    const QString text = QStringLiteral("Drawing\u2026");
    const QFontMetrics metrics(font());
    QRect box(QPoint(), metrics.size(Qt::TextSingleLine, text) + QSize(24, 12));
    box.moveCenter(rect().center());
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(palette().color(QPalette::Base));
    // One less in width and height, because drawRect with a 1-pixel pen reaches one pixel past the
    // rectangle.
    p.drawRect(box.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(box, Qt::AlignCenter, text);
}

void TTreemapView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    Request();
}

void TTreemapView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    Request();
}

void TTreemapView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    const std::int32_t node = NodeAt(pos);
    if (node < 0) return;
    // Taken out of the tree before the callback, which may lead to the tree being replaced.
    const std::int32_t entry = tree_->Nodes[static_cast<std::size_t>(node)].Entry;
    MarkEntry(entry);
    if (OnClickEntry) OnClickEntry(entry);
}

void TTreemapView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    const std::int32_t entry = DirectoryAt(pos), tile = EntryAt(pos);
    // For file 57 in folder 12 this passes (12, 57); for the folder's own area both lookups give
    // 12, and it passes (12, -1). The press before the double click has already gone through
    // mousePressEvent.
    if (entry >= 0 && OnDoubleClickEntry) OnDoubleClickEntry(entry, tile == entry ? -1 : tile);
}

bool TTreemapView::event(QEvent *event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QString text = ToolTipAt(help->pos());
    // Hides a tip left from another tile when there is nothing to tell here.
    if (text.isEmpty()) QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, this);
    return true;
}
