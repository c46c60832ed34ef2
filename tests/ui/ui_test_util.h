// A main window over fixture drives, with beeps counted.
#pragma once

#include "platform/drives/DriveTable.h"
#include "test_util.h"
#include "ui/Messages.h"
#include "ui/fVolarix.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// The note the status text gets after a scan of a fixture, whose clusters in
// use are all mapped by its records (until the next status text).
inline const std::string kScanNote = " \u2014 unaccounted 0 B";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ResetDrives();
        // Every test starts as a first run.
        TForm1::ForgetSettings();
        TMessageCatcher catcher;
        catcher.Beep = [this] { ++beeps_; };
        catcher.Box = [this](const std::string &caption, const std::string &text, QMessageBox::Icon icon) {
            ++boxes_;
            boxText_ = text;
            boxCaption_ = caption;
            boxIcon_ = icon;
        };
        SetMessageCatcher(std::move(catcher));
    }
    void TearDown() override {
        SetMessageCatcher({});
        platform::ResetDrives();
    }
    void AddImage(const std::string &name) {
        std::string error;
        ASSERT_FALSE(platform::AddSource(FixtureImage(name), 0, &error).empty()) << error;
    }
    static std::unique_ptr<TForm1> NewForm() {
        auto form = std::make_unique<TForm1>();
        form->show();
        QApplication::processEvents();
        return form;
    }
    // The drive items of the Drive menu, without its separators and commands.
    static QList<QAction *> DriveItems(TForm1 &form) {
        QList<QAction *> items;
        for (QAction *a : form.mnuDrive->actions())
            if (a->objectName().startsWith("DRIVE_")) items.push_back(a);
        return items;
    }
    static void ClickDrive(TForm1 &form, char letter) {
        QAction *item = form.findChild<QAction *>(QString("DRIVE_%1").arg(QChar(letter)));
        ASSERT_NE(item, nullptr) << letter;
        item->trigger();
    }
    // A window that has scanned the basic fixture as drive C.
    std::unique_ptr<TForm1> ScannedBasic() {
        AddImage("basic");
        auto form = NewForm();
        ClickDrive(*form, 'C');
        EXPECT_TRUE(form->Analysis.ScanDone);
        return form;
    }
    int Beeps() const { return beeps_; }
    int Boxes() const { return boxes_; }
    // The last message box.
    const std::string &BoxText() const { return boxText_; }
    const std::string &BoxCaption() const { return boxCaption_; }
    QMessageBox::Icon BoxIcon() const { return boxIcon_; }
    // The first data row whose Name cell is name, 0 when none.
    static int RowNamed(const TForm1 &form, const std::string &name) {
        for (int r = 1; r < form.grd->RowCount(); ++r)
            if (form.grd->Cells(3, r) == name) return r;
        return 0;
    }

private:
    int beeps_ = 0;
    int boxes_ = 0;
    std::string boxText_, boxCaption_;
    QMessageBox::Icon boxIcon_ = QMessageBox::NoIcon;
};
