/*
 * Lets the user tick whole documents, order them and name the result, then hands the choice back
 * as a request. The ticked documents are held in chosen_, whose order is the merge order; _toggle
 * and _move change that list and then call rebuild, which recreates both row lists from it. The
 * widgets are thus a picture of chosen_ and hold no choice of their own. askMergeRequest wraps the
 * dialog in a coroutine and reads the request after it closes.
 */
#include "app/ui/library/merge_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_strings.h"
#include "app/platform/dialog_wait.h"
#include "app/ui/library/merge_dialog_parts.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel {

// Without a parent, `maximum` stands in for the window height and is still multiplied by
// `fraction`. With 0.70 and limits 300 and 540, a window 1000 high gives 700 and is cut to 540,
// while one 400 high gives 280 and is raised to 300.
int mergeDialogBodyHeight(const QWidget* parent, double fraction, int minimum, int maximum) {
    const QWidget* window = parent ? parent->window() : nullptr;
    const int height = window ? window->height() : maximum;
    return std::clamp(int(height * fraction), minimum, maximum);
}

MergeDialog::MergeDialog(QList<LibraryDocument> documents, QWidget* parent)
    : QDialog(parent), documents_(std::move(documents)) {
    setObjectName(QStringLiteral("home.mergeDialog"));
    const QString title = quorvel::tr(parent, "home.mergePdf");
    styleLibraryDialog(this, title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 16);
    outer->setSpacing(12);
    outer->addWidget(libraryDialogTitle(title, this));

    const int bodyHeight = mergeDialogBodyHeight(parent, 0.70, kMinimumBodyHeight, kMaximumBodyHeight);
    QScrollArea* scroll = mergeparts::bodyScrollArea(QStringLiteral("home.mergeBody"), QSize(kBodyWidth, bodyHeight), this);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it with the widgets inside.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);
    column->addWidget(mergeparts::wrappedText(quorvel::tr(parent, "home.mergeSelectHint"),
                                             QStringLiteral("home.mergeSelectHint"), body));
    candidates_ = new QVBoxLayout;
    candidates_->setSpacing(2);
    column->addLayout(candidates_);
    order_ = mergeparts::sectionLabel(QStringLiteral("home.mergeOrder"), body);
    column->addWidget(order_);
    chosenRows_ = new QVBoxLayout;
    chosenRows_->setSpacing(2);
    column->addLayout(chosenRows_);
    auto* nameLabel = new QLabel(quorvel::tr(parent, "home.mergeName"), body);
    column->addWidget(nameLabel);
    name_ = new QLineEdit(quorvel::tr(parent, "home.defaultMergedPdf"), body);
    name_->setObjectName(QStringLiteral("home.mergeName"));
    name_->setAccessibleName(nameLabel->text());
    nameLabel->setBuddy(name_);
    column->addWidget(name_);
    column->addWidget(mergeparts::wrappedText(quorvel::tr(parent, "home.mergeCopyHint"),
                                             QStringLiteral("home.mergeCopyHint"), body));
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    auto* box = new QDialogButtonBox(this);
    cancel_ = addLibraryDialogAction(box, parent, "common.cancel", false);
    submit_ = addLibraryDialogAction(box, parent, "home.mergeAndOpen", true);
    outer->addWidget(box);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this, &MergeDialog::_submit);
    connect(name_, &QLineEdit::textChanged, this, [this] { submit_->setEnabled(canSubmit()); });
    // Enter in the name field does not pass through the button, so its disabled state gives no
    // protection here; _submit therefore tests canSubmit itself.
    connect(name_, &QLineEdit::returnPressed, this, &MergeDialog::_submit);
    // Comes last because it fills the layouts and sets the order label and the submit button,
    // which must all exist by now. It also gives the button its first enabled state, since the
    // name was set before textChanged was connected.
    rebuild();
}

// A name made of spaces counts as empty, and a merge needs two documents or more.
bool MergeDialog::canSubmit() const { return chosen_.size() >= 2 && !name_->text().trimmed().isEmpty(); }

// Appending makes the order of ticking the first merge order. Ticking A, C and B gives positions
// 1, 2 and 3; unticking C then moves B up to position 2, which rebuild shows.
void MergeDialog::_toggle(const LibraryDocument& document, bool chosen) {
    if (chosen) {
        chosen_.append(document);
    } else {
        chosen_.removeIf([&](const LibraryDocument& entry) { return entry.id() == document.id(); });
    }
    rebuild();
}

void MergeDialog::_move(int index, int step) {
    const int target = index + step;
    // Both positions must lie in the list before QList::move is called. With three entries, index
    // 2 and step +1 give target 3, and nothing happens.
    if (index < 0 || index >= chosen_.size() || target < 0 || target >= chosen_.size()) return;
    chosen_.move(index, target);
    rebuild();
}

void MergeDialog::_submit() {
    if (!canSubmit()) return;
    // Stored before accept, because askMergeRequest reads it once the dialog has finished.
    request_ = MergeRequest{chosen_, name_->text()};
    accept();
}

void MergeDialog::rebuild() {
    QWidget* context = parentWidget();
    mergeparts::clearLayout(candidates_);
    for (const LibraryDocument& document : documents_) {
        // Documents are matched by id. The distance from the start of chosen_ plus one becomes the
        // position shown under the name.
        const auto position = std::find_if(chosen_.begin(), chosen_.end(),
                                           [&](const LibraryDocument& entry) { return entry.id() == document.id(); });
        const bool checked = position != chosen_.end();
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("home.mergeCandidate.") + document.id());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("home.mergeCheck"));
        // Set before toggled is connected below; otherwise restoring a tick would itself call
        // _toggle and add the document again.
        box->setChecked(checked);
        box->setAccessibleName(document.name());
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* name = new ElidedLabel(row);
        name->setObjectName(QStringLiteral("home.mergeCandidateName"));
        name->setFullText(document.name());
        texts->addWidget(name);
        if (checked) {
            auto* subtitle = new QLabel(
                trArgs(context, "home.mergePosition",
                       {{QStringLiteral("position"), QString::number(position - chosen_.begin() + 1)}}),
                row);
            subtitle->setObjectName(QStringLiteral("home.mergePosition"));
            subtitle->setStyleSheet(QStringLiteral("color: #2956A3; font-size: 12px;"));
            texts->addWidget(subtitle);
        }
        line->addLayout(texts, 1);
        // The queued call runs after this loop has ended, so the closure carries its own copy of
        // the document.
        const LibraryDocument held = document;
        connect(box, &QCheckBox::toggled, this, [this, held](bool on) {
            // After the click's own handling: the rebuild replaces this box.
            QMetaObject::invokeMethod(this, [this, held, on] { _toggle(held, on); }, Qt::QueuedConnection);
        });
        candidates_->addWidget(row);
    }
    order_->setText(trArgs(context, "home.mergeOrder", {{QStringLiteral("count"), QString::number(chosen_.size())}}));
    mergeparts::clearLayout(chosenRows_);
    if (chosen_.isEmpty()) {
        auto* none = new QLabel(quorvel::tr(context, "home.mergeNoneSelected"));
        none->setObjectName(QStringLiteral("home.mergeNoneSelected"));
        none->setStyleSheet(QStringLiteral("color: #6B7280;"));
        chosenRows_->addWidget(none);
    }
    for (int index = 0; index < chosen_.size(); ++index) {
        const QString name = chosen_[index].name();
        const StringArgs args{{QStringLiteral("name"), name}};
        // The empty last argument leaves out the remove button: here a document is taken out by
        // unticking it above.
        auto row = mergeparts::orderRow(index, chosen_.size(), name, trArgs(context, "home.moveUp", args),
                                         trArgs(context, "home.moveDown", args), QString());
        row.widget->setObjectName(QStringLiteral("home.mergeChosen.%1").arg(index));
        // The index is the row's position at this rebuild. It is captured by value and stays right
        // until the next change of chosen_, which creates new rows. The call is queued because
        // _move rebuilds the list and discards the row whose button is still handling its click.
        connect(row.up, &QToolButton::clicked, this, [this, index] {
            QMetaObject::invokeMethod(this, [this, index] { _move(index, -1); }, Qt::QueuedConnection);
        });
        connect(row.down, &QToolButton::clicked, this, [this, index] {
            QMetaObject::invokeMethod(this, [this, index] { _move(index, +1); }, Qt::QueuedConnection);
        });
        chosenRows_->addWidget(row.widget);
    }
    submit_->setEnabled(canSubmit());
}

QCoro::Task<std::optional<MergeRequest>> askMergeRequest(QWidget* parent, QList<LibraryDocument> documents) {
    // The parent owns the dialog and may be destroyed during the wait. The QPointer then turns
    // null, and the caller gets no request instead of a read from a deleted dialog.
    QPointer<MergeDialog> dialog = new MergeDialog(std::move(documents), parent);
    auto asking = awaitDialog(dialog);
    const int answer = co_await asking;
    std::optional<MergeRequest> request;
    if (dialog) {
        if (answer == QDialog::Accepted) request = dialog->request();
        // The request has been copied out by now. Deletion is left to the event loop, as the
        // dialog's own handlers may still be on the call stack.
        dialog->deleteLater();
    }
    co_return request;
}

}  // namespace quorvel
