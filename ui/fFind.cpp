/*
 * Asks for a search text and a direction but does no searching itself. Find Next emits Find and
 * leaves the dialog open; whoever is connected then reads FindText and Down. Execute opens or
 * refocuses the same dialog, so the text of the last search is still there.
 */
#include "fFind.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TFindDialog::TFindDialog(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("FindDialog1");
    setWindowTitle("Find");
    setModal(false);

    auto *label = new QLabel("Fi&nd what:", this);
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName("FindEdit");
    FindEdit->setMaxLength(255);
    // The label's mnemonic, Alt+N, moves the focus to the edit.
    label->setBuddy(FindEdit);

    auto *direction = new QGroupBox("Direction", this);
    UpButton = new QRadioButton("&Up", direction);
    UpButton->setObjectName("UpButton");
    DownButton = new QRadioButton("&Down", direction);
    DownButton->setObjectName("DownButton");
    // Radio buttons with the same parent exclude one another, so this also clears Up.
    DownButton->setChecked(true);
    auto *dirLayout = new QHBoxLayout(direction);
    dirLayout->addWidget(UpButton);
    dirLayout->addWidget(DownButton);

    FindNextButton = new QPushButton("&Find Next", this);
    FindNextButton->setObjectName("FindNextButton");
    FindNextButton->setDefault(true);
    // Starts disabled because the edit is empty; the textChanged handler below keeps the two in
    // step, so neither a click nor Enter searches for an empty text.
    FindNextButton->setEnabled(false);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");

    auto *left = new QVBoxLayout;
    auto *textRow = new QHBoxLayout;
    textRow->addWidget(label);
    textRow->addWidget(FindEdit);
    left->addLayout(textRow);
    left->addWidget(direction, 0, Qt::AlignRight);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(FindNextButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch();
    auto *top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(buttons);

    connect(FindEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { FindNextButton->setEnabled(!text.isEmpty()); });
    connect(FindNextButton, &QPushButton::clicked, this, &TFindDialog::Find);
    // Rejecting hides the dialog without deleting it, so its widgets keep their contents.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TFindDialog::FindText() const { return FindEdit->text().toStdString(); }
bool TFindDialog::Down() const { return DownButton->isChecked(); }

void TFindDialog::Execute() {
    // The direction is reset just when the dialog was hidden; an open one keeps the user's choice.
    if (!isVisible()) {
        DownButton->setChecked(true);
        show();
    }
    raise();
    activateWindow();
    FindEdit->setFocus();
    // With the old text selected, typing replaces it and Enter searches for it again.
    FindEdit->selectAll();
}
