// Cell drawing, read back from the rendered grid.
#include "ui_test_util.h"

#include "analysis_test_util.h"

#include "ui/Artwork.h"
#include "ui/UiFonts.h"
#include "ui/VisibleText.h"
#include "ui/fAbout.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <climits>

namespace {

class DrawingTest : public WindowTest {
protected:
    // A grid of plain rows in the 13-column layout, shown with its columns
    // widened so every cell can be looked at.
    void MakeGrid(int rows) {
        form_ = NewForm();
        grid().SetPlain(13, rows);
        form_->SetupColumns();
        for (int c : {0, 1, 2, 11, 12}) grid().SetColWidths(c, 80);
        form_->resize(1400, 400 + 16 * rows);
        grid().clearSelection();
        grid().setCurrentIndex({});
    }
    // A listing of one file row per entry of attribute bits (named "MMMM",
    // 8888 bytes), then a folder row: the rows' colours and icons come
    // from their entries.
    void MakeListing(const std::vector<std::uint32_t> &attributes) {
        form_ = NewForm();
        std::vector<TEntry> entries{{5, 5, 5, KIND_DIRECTORY, "."}};
        for (std::size_t i = 0; i < attributes.size(); ++i)
            entries.push_back({static_cast<std::int64_t>(64 + i), static_cast<std::int64_t>(64 + i), 5, KIND_FILE,
                               "MMMM", 8888, 8888, 8888, attributes[i]});
        entries.push_back({1000, 1000, 5, KIND_DIRECTORY, "MMMM"});
        TVolumeAnalysis &a = form_->Analysis;
        LoadTable(a, entries);
        RunSteps(a);
        auto listing = std::make_shared<TListing>();
        listing->Options.IncludePath = false;
        for (std::size_t i = 0; i < attributes.size(); ++i) listing->Rows.push_back(static_cast<TListingRow>(i + 1));
        for (std::size_t d = 0; d < a.Dirs().size(); ++d)
            if (a.Dirs()[d].ID == 1000) listing->Rows.push_back(kDirRowFlag | static_cast<TListingRow>(d));
        grid().SetListing(&a, listing);
        form_->SetupColumns();
        for (int c : {0, 1, 2, 11, 12}) grid().SetColWidths(c, 80);
        form_->resize(1400, 400 + 16 * static_cast<int>(listing->Rows.size()));
        grid().clearSelection();
        grid().setCurrentIndex({});
    }
    TStringGrid &grid() { return *form_->grd; }
    QImage Render() {
        QApplication::processEvents();
        return grid().viewport()->grab().toImage();
    }
    QRect CellRect(int col, int row) { return grid().visualRect(grid().model()->index(row - 1, col)); }

    struct Ink {
        QRect box;      // pixels that are not the background
        QColor darkest; // the pixel farthest from the background
        int count = 0;
    };
    // Text is antialiased: its strongest pixel comes close to the pen colour.
    static bool Near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
               std::abs(a.blue() - b.blue()) <= 24;
    }
    static Ink InkIn(const QImage &img, QRect area, QColor background = Qt::white) {
        Ink ink;
        int best = -1;
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                QColor c = img.pixelColor(x, y);
                int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                        std::abs(c.blue() - background.blue());
                if (d == 0) continue;
                ++ink.count;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                if (d > best) best = d, ink.darkest = c;
            }
        if (ink.count) ink.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
        return ink;
    }
    // The text part of a cell: without the grid line and, in column 3, the icon.
    QRect TextArea(int col, int row) {
        QRect r = CellRect(col, row).adjusted(0, 0, -1, 0);
        if (col == 3) r.setLeft(r.left() + 18);
        return r;
    }

    std::unique_ptr<TForm1> form_;
};

TEST_F(DrawingTest, AttributeColoursLastMatchWins) {
    const QColor text(Qt::black);
    const struct {
        std::uint32_t attributes;
        QColor colour;
    } cases[] = {
        {0x800, QColor(0, 0, 255)},  {0x4000, QColor(0, 128, 0)}, {0x2, QColor(192, 192, 192)},
        {0x4, QColor(128, 0, 128)},  {0x400, QColor(255, 0, 0)},  {0x6, QColor(128, 0, 128)},
        {0x4800, QColor(0, 128, 0)}, {0xC06, QColor(255, 0, 0)},  {0x20, text},
        {0, text},                   {0x402, QColor(255, 0, 0)},  {0x20, text},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<std::uint32_t> attributes;
    for (const auto &c : cases) attributes.push_back(c.attributes);
    MakeListing(attributes);
    ASSERT_EQ(grid().palette().color(QPalette::WindowText), text);
    // An edited Flags cell changes its text only, not the row's colour.
    grid().SetCells(12, 1, "00000000");
    QImage img = Render();
    for (int r = 1; r <= n; ++r) {
        for (int c : {3, 4, 12}) {
            Ink ink = InkIn(img, TextArea(c, r));
            ASSERT_GT(ink.count, 0) << r << "," << c;
            EXPECT_TRUE(Near(ink.darkest, cases[r - 1].colour))
                << ink.darkest.name().toStdString() << " attributes " << cases[r - 1].attributes << " column " << c;
        }
    }
}

// Names are drawn glyph for glyph: every character as the font draws it
// alone, at the advance the font gives it: no "fi" ligature, no gap after
// "m", in every face the grid may fall back to.
TEST_F(DrawingTest, NamesAreDrawnGlyphForGlyph) {
    const QString names[] = {"img225.sys", "System32", "C:\\many", "$LogFile", "file-296.dat", "office ffl mmm"};
    const int n = static_cast<int>(std::size(names));
    MakeGrid(n);
    grid().SetColWidths(3, 300);
    for (int r = 1; r <= n; ++r) grid().SetCells(3, r, names[r - 1].toStdString());
    int faces = 0;
    for (const char *face : {"Tahoma", "DejaVu Sans", "Liberation Sans", "Verdana", "Arial"}) {
        QFont font = GridFont();
        font.setFamilies({face});
        if (QFontInfo(font).family() != face) continue;
        ++faces;
        grid().setFont(font);
        const QImage img = Render();
        QImage want(img.size(), img.format());
        want.fill(Qt::white);
        QPainter p(&want);
        p.setFont(font);
        p.setPen(Qt::black);
        const QFontMetrics metrics(font);
        for (int r = 1; r <= n; ++r) {
            const QRect cell = CellRect(3, r);
            int x = cell.left() + 20;
            for (QChar ch : names[r - 1]) {
                p.drawText(QRect(x, cell.top() + 1, 40, cell.height() - 1), Qt::AlignLeft | Qt::AlignTop, QString(ch));
                x += metrics.horizontalAdvance(QString(ch));
            }
        }
        p.end();
        for (int r = 1; r <= n; ++r) {
            const QRect area = TextArea(3, r).adjusted(2, 1, 0, 0);
            int wrong = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) wrong += img.pixel(x, y) != want.pixel(x, y);
            EXPECT_EQ(wrong, 0) << face << ": " << names[r - 1].toStdString();
        }
    }
    EXPECT_GE(faces, 2);
}

// Control characters show as escapes on the name's one line: a line feed
// as "\n", never as a second line over the row below; the status bar shows
// them so; the cell keeps the stored text.
TEST_F(DrawingTest, ControlCharactersAreDrawnAsEscapes) {
    const struct {
        QString stored, shown;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"c\r\td", "c\\r\\td"},
        {QString("x") + QChar(0) + "y" + QChar(0x1B), "x\\x00y\\x1B"},
        {"del\x7f", "del\\x7F"},
        {QString("nel") + QChar(0x85) + QChar(0x9F) + QChar(0x2028) + QChar(0x2029), "nel\\x85\\x9F\\u2028\\u2029"},
        {"Zürich ß 日本 😀 \\ \u00A0", "Zürich ß 日本 😀 \\ \u00A0"},
    };
    for (const auto &c : cases) EXPECT_EQ(VisibleText(c.stored), c.shown) << c.stored.toStdString();

    MakeGrid(4);
    grid().SetCells(3, 1, "line\nbreak\rhere");
    grid().SetCells(3, 2, "line\\nbreak\\rhere");
    EXPECT_EQ(grid().Cells(3, 1), "line\nbreak\rhere");
    QImage img = Render();
    const QRect one = TextArea(3, 1), two = TextArea(3, 2);
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            ASSERT_EQ(img.pixelColor(one.left() + x, one.top() + y), img.pixelColor(two.left() + x, two.top() + y))
                << x << "," << y;
    EXPECT_EQ(InkIn(img, TextArea(3, 3)).count, 0);
    form_->SetStatusText("C:\\c0a \n");
    EXPECT_EQ(form_->findChild<QLabel *>("sbText")->text(), QString("C:\\c0a \\n"));
}

// A caption wider than its column ends in "…" and its tooltip holds it
// whole; a sorted column shows its mark, the size columns too, with the
// caption cut before it.
TEST_F(DrawingTest, HeaderCaptionsAreElidedAndSortedColumnsMarked) {
    AddImage("basic");
    form_ = NewForm();
    ClickDrive(*form_, 'C');
    form_->resize(1500, 400);
    QApplication::processEvents();
    QHeaderView *header = grid().horizontalHeader();
    const QColor face = grid().palette().color(QPalette::Button);
    const QFontMetrics metrics(grid().font());
    // The text rectangle of a header cell: inside its edges, as the names'.
    auto textRect = [&](int c) {
        const int left = header->sectionViewportPosition(c);
        return QRect(QPoint(left + 2, 1), QPoint(left + header->sectionSize(c) - 3, header->height() - 3));
    };
    const int col = ColumnIndex(TColumn::AllocatedSizeSubdirs);
    const QString caption = "Allocated Size (+Subdirs)";
    ASSERT_GT(metrics.horizontalAdvance(caption), textRect(col).width());
    QImage head = header->grab().toImage();
    QImage want = head.copy();
    {
        QPainter p(&want);
        p.fillRect(textRect(col), face);
        p.setFont(grid().font());
        p.setPen(Qt::black);
        p.drawText(textRect(col), Qt::AlignLeft | Qt::AlignTop,
                   metrics.elidedText(caption, Qt::ElideRight, textRect(col).width()));
    }
    for (int y = textRect(col).top(); y <= textRect(col).bottom(); ++y)
        for (int x = textRect(col).left(); x <= textRect(col).right(); ++x)
            ASSERT_EQ(head.pixel(x, y), want.pixel(x, y)) << x << "," << y;
    for (int c = 3; c < 16; ++c)
        EXPECT_TRUE(
            grid().model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().startsWith(kColumnCaptions[c]))
            << c;
    EXPECT_EQ(grid().model()->headerData(col, Qt::Horizontal, Qt::ToolTipRole).toString(), caption);

    const QColor dark = grid().palette().color(QPalette::Dark);
    for (TColumn sorted : {TColumn::UsedSizeSubdirs, TColumn::RealSizeFiles, TColumn::Share, TColumn::Name}) {
        const int c = ColumnIndex(sorted);
        const int x = header->sectionViewportPosition(c) + (header->sectionSize(c) / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        ASSERT_EQ(grid().SortColumn(), c);
        head = header->grab().toImage();
        // The mark's middle, and a gap between the caption and the mark.
        const QRect text = textRect(c);
        const int markLeft = text.right() + 1 - 10;
        EXPECT_EQ(head.pixel(markLeft + 3, header->height() / 2 - 1), dark.rgb()) << c;
        EXPECT_EQ(InkIn(head, QRect(markLeft - 2, text.top(), 2, text.height()), face).count, 0) << c;
    }
}

TEST_F(DrawingTest, AlignmentAndTextOffsets) {
    MakeGrid(1);
    for (int c = 0; c < 13; ++c) grid().SetCells(c, 1, "1");
    QImage img = Render();
    for (int c = 0; c < 13; ++c) {
        const QRect cell = CellRect(c, 1);
        Ink ink = InkIn(img, TextArea(c, 1));
        ASSERT_GT(ink.count, 0) << c;
        // The text rectangle ends one pixel before the grid line.
        const int textRight = cell.right() - 2;
        const int textLeft = cell.left() + (c == 3 ? 20 : 2);
        if (c >= 4) {
            EXPECT_LE(ink.box.right(), textRight) << c;
            EXPECT_GE(ink.box.right(), textRight - 2) << c;
        } else {
            EXPECT_GE(ink.box.left(), textLeft) << c;
            EXPECT_LE(ink.box.left(), textLeft + 2) << c;
        }
        EXPECT_GE(ink.box.top(), cell.top() + 1) << c;
    }

    // Header captions are all left-aligned, "Name" indented like the names.
    QHeaderView *header = grid().horizontalHeader();
    QImage head = header->grab().toImage();
    const QColor face = grid().palette().color(QPalette::Button);
    for (int c : {3, 4, 9}) {
        const int left = header->sectionViewportPosition(c);
        const QRect area(left + 1, 1, header->sectionSize(c) - 3, header->height() - 3);
        // A short caption leaves the right end of its cell empty.
        if (c == 3) {
            EXPECT_EQ(head.pixelColor(area.right() - 1, area.top() + 1), face);
        }
        Ink ink = InkIn(head, area, face);
        ASSERT_GT(ink.count, 0) << c;
        const int textLeft = left + (c == 3 ? 20 : 2);
        EXPECT_GE(ink.box.left(), textLeft) << c;
        EXPECT_LE(ink.box.left(), textLeft + 2) << c;
        EXPECT_TRUE(Near(ink.darkest, QColor(Qt::black))) << c;
    }
}

TEST_F(DrawingTest, IconsFollowTheRowsKind) {
    // Row 1 a file, row 2 a folder, row 3 plain (an empty listing's placeholder).
    MakeListing({0});
    auto listing = std::make_shared<TListing>(*grid().Model().Listing());
    listing->Rows.push_back(kEmptyRow);
    grid().SetListing(&form_->Analysis, listing);
    // The Type cell's text does not steer the icon.
    grid().SetCells(11, 1, "DIR");
    grid().SetCells(11, 2, "FILE");
    const QPixmap *icons[] = {&DocumentPixmap(), &FolderPixmap(), nullptr};
    QImage img = Render();
    for (int r = 1; r <= 3; ++r) {
        const QRect cell = CellRect(3, r);
        if (!icons[r - 1]) {
            EXPECT_EQ(InkIn(img, cell.adjusted(0, 0, -1, 0)).count, 0) << "no entry draws nothing";
            continue;
        }
        const QImage icon = icons[r - 1]->toImage();
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor want = icon.pixelColor(x, y);
                if (want.alpha() != 255) continue;
                // Visible pixels stay in the top 14 rows, inside the 15-pixel row.
                ASSERT_LT(y, 14);
                ++opaque;
                EXPECT_EQ(img.pixelColor(cell.left() + 1 + x, cell.top() + 1 + y), want)
                    << "row " << r << " at " << x << "," << y;
            }
        EXPECT_GT(opaque, 60);
    }
    // Only the icon column carries icons.
    EXPECT_EQ(InkIn(img, QRect(CellRect(4, 1).topLeft(), QSize(18, 15))).count, 0);
}

TEST_F(DrawingTest, HeaderAndDataBackgrounds) {
    MakeGrid(2);
    grid().SetCells(6, 0, "");
    QImage img = Render();
    const QRect cell = CellRect(5, 2);
    EXPECT_EQ(InkIn(img, cell.adjusted(0, 0, -1, 0)).count, 0);
    EXPECT_EQ(cell.height(), 16);
    QHeaderView *header = grid().horizontalHeader();
    QImage head = header->grab().toImage();
    EXPECT_EQ(head.pixelColor(header->sectionViewportPosition(6) + 40, header->height() / 2),
              grid().palette().color(QPalette::Button));
}

// The current row and the rows of a range selection are filled whole in the
// highlight colour, their text in the highlighted-text colour (attribute
// colours included), with the focus in the grid or elsewhere (the Find
// dialog); the other rows keep white and their attribute colours.
TEST_F(DrawingTest, SelectedRowsAreHighlightedWhole) {
    MakeListing({0, 0, 0x4, 0x4, 0});
    auto *m = grid().model();
    grid().setCurrentIndex(m->index(0, 4));
    grid().selectionModel()->select(QItemSelection(m->index(0, 4), m->index(2, 4)), QItemSelectionModel::Select);
    const QColor highlight = grid().palette().color(QPalette::Active, QPalette::Highlight);
    const QColor highlightText = grid().palette().color(QPalette::Active, QPalette::HighlightedText);
    ASSERT_NE(highlight, QColor(Qt::white));
    for (bool focused : {true, false}) {
        if (focused) grid().setFocus();
        else
            grid().clearFocus();
        QImage img = Render();
        for (int r = 1; r <= 5; ++r) {
            const bool selected = r <= 3;
            const QColor fill = selected ? highlight : QColor(Qt::white);
            // File rows leave the subtree columns empty: filled all the same.
            const QRect empty = TextArea(9, r);
            EXPECT_EQ(img.pixelColor(empty.center()), fill) << r << " focused " << focused;
            for (int c : {3, 4, 5, 6}) {
                const QRect inner = TextArea(c, r).adjusted(1, 1, -1, -2);
                EXPECT_EQ(img.pixelColor(inner.right() - (c >= 4 ? 60 : 1), inner.bottom()), fill)
                    << r << "," << c << " focused " << focused;
                const QColor want = selected ? highlightText : r == 4 ? QColor(128, 0, 128) : QColor(Qt::black);
                const Ink ink = InkIn(img, inner, fill);
                ASSERT_GT(ink.count, 0) << r << "," << c;
                EXPECT_TRUE(Near(ink.darkest, want))
                    << r << "," << c << " " << ink.darkest.name().toStdString() << " focused " << focused;
            }
        }
    }
}

// A row the program makes current (a Find hit) is highlighted and scrolled into view.
TEST_F(DrawingTest, ARowMadeCurrentIsShownHighlighted) {
    MakeListing(std::vector<std::uint32_t>(200, 0));
    form_->resize(1400, 300);
    QApplication::processEvents();
    ASSERT_TRUE(grid().SetRow(150));
    QImage img = Render();
    const QRect cell = CellRect(4, 150);
    ASSERT_TRUE(grid().viewport()->rect().contains(cell)) << cell.y();
    EXPECT_EQ(img.pixelColor(cell.left() + 3, cell.bottom() - 1),
              grid().palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(img.pixelColor(CellRect(4, grid().TopRow()).left() + 3, CellRect(4, grid().TopRow()).bottom() - 1),
              QColor(Qt::white));
}

// The blank row an empty grid keeps (at start, after a Cancel) is current
// but holds nothing: it is not lit as a selection.
TEST_F(DrawingTest, TheBlankRowOfAnEmptyGridIsNotHighlighted) {
    MakeGrid(1);
    ASSERT_EQ(grid().RowCount(), 2);
    grid().setCurrentIndex(grid().model()->index(0, 4));
    EXPECT_FALSE(grid().RowSelected(1));
    const QImage img = Render();
    EXPECT_EQ(img.pixelColor(CellRect(4, 1).center()), QColor(Qt::white));
    MakeListing({0});
    grid().setCurrentIndex(grid().model()->index(0, 4));
    EXPECT_TRUE(grid().RowSelected(1));
}

TEST_F(DrawingTest, NumbersFitTahomaColumnsAndACutOneShowsItsMark) {
    MakeGrid(2);
    // The stand-in for Tahoma has its metrics: a 4 GB size in bytes with "."
    // grouping fits the default 80-pixel column.
    EXPECT_EQ(QFontInfo(grid().font()).family(), "Tahoma");
    EXPECT_LE(QFontMetrics(grid().font()).horizontalAdvance("4.295.003.747"), TextArea(4, 1).width() - 3);
    // A number that does not fit is drawn elided, as its elided text is.
    grid().SetColWidths(4, 50);
    const QString number = "4.295.003.747.000";
    const QString elided = QFontMetrics(grid().font()).elidedText(number, Qt::ElideRight, TextArea(4, 1).width() - 3);
    ASSERT_TRUE(elided.endsWith(QChar(0x2026))) << elided.toStdString();
    grid().SetCells(4, 1, number.toStdString());
    grid().SetCells(4, 2, elided.toStdString());
    QImage img = Render();
    const QRect one = TextArea(4, 1), two = TextArea(4, 2);
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            ASSERT_EQ(img.pixelColor(one.left() + x, one.top() + y), img.pixelColor(two.left() + x, two.top() + y))
                << x << "," << y;
}

TEST_F(DrawingTest, AmpersandIsDrawnOnce) {
    MakeGrid(3);
    grid().SetCells(4, 1, "A&B");
    grid().SetCells(4, 2, "AB");
    grid().SetCells(4, 3, "A&&B");
    QImage img = Render();
    const int withAmp = InkIn(img, TextArea(4, 1)).box.width();
    const int without = InkIn(img, TextArea(4, 2)).box.width();
    const int doubled = InkIn(img, TextArea(4, 3)).box.width();
    const int amp = QFontMetrics(grid().font()).horizontalAdvance('&');
    EXPECT_GE(withAmp - without, amp - 2);
    EXPECT_GE(doubled - withAmp, amp - 2);
    // No underline below the text line.
    const Ink ink = InkIn(img, TextArea(4, 1));
    EXPECT_LE(ink.box.bottom(), CellRect(4, 1).top() + QFontMetrics(grid().font()).height());
}

TEST_F(DrawingTest, EditingChangesOnlyTheGrid) {
    AddImage("clus64k");
    form_ = NewForm();
    ClickDrive(*form_, 'C');
    TStringGrid &g = grid();
    auto *m = g.model();
    EXPECT_TRUE(m->flags(m->index(0, 3)).testFlag(Qt::ItemIsEditable));
    const std::string before = g.Cells(3, 1);
    ASSERT_TRUE(m->setData(m->index(0, 3), QString("edited & new"), Qt::EditRole));
    EXPECT_EQ(g.Cells(3, 1), "edited & new");
    EXPECT_EQ(m->data(m->index(0, 3), Qt::DisplayRole).toString(), "edited & new");
    // The tables still say what they said: the next listing shows the name again.
    form_->Bytes1->trigger();
    EXPECT_EQ(g.Cells(3, 1), before);
}

TEST_F(DrawingTest, ColumnWidthsSurviveListings) {
    AddImage("clus64k");
    form_ = NewForm();
    grid().SetColWidths(3, 300);
    grid().SetColWidths(8, 50);
    ClickDrive(*form_, 'C');
    EXPECT_EQ(grid().ColWidths(3), 300);
    EXPECT_EQ(grid().ColWidths(8), 50);
    grid().SetColWidths(5, 120);
    form_->ShowFiles1->trigger();
    EXPECT_EQ(grid().ColWidths(5), 120);
    EXPECT_EQ(grid().ColWidths(11), 0);
}

TEST_F(DrawingTest, LegendLabels) {
    form_ = NewForm();
    QList<QLabel *> labels = form_->AboutBox->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(labels[i]->text().toStdString(), kAttributeColours[i].Label);
        EXPECT_EQ(labels[i]->pos(), QPoint(47, 18 + 23 * i));
        EXPECT_TRUE(labels[i]->font().bold());
    }
}

TEST_F(DrawingTest, MillionRowListingScrolls) {
    form_ = NewForm();
    auto listing = std::make_shared<TListing>();
    listing->Rows.assign(1000000, kEmptyRow);
    grid().SetListing(&form_->Analysis, listing);
    form_->SetupColumns();
    EXPECT_EQ(grid().RowCount(), 1000001);
    grid().scrollToBottom();
    Render();
    EXPECT_GT(grid().TopRow(), 999000);
    EXPECT_EQ(grid().Cells(3, 1000000), "");
    grid().SetPlain(13, 1);
}

} // namespace
