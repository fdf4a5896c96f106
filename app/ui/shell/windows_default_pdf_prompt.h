#pragma once
// The home screen's wrapper that offers, once after it first appears, to make this
// program the default PDF reader, until the question is settled (the record in the
// data root). It shows its child (the library page) unchanged.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/platform/windows_default_pdf.h"

class QDialog;

namespace quorvel {

class WindowsDefaultPdfPrompt : public QWidget {
    Q_OBJECT

public:
    // `makeChild` builds the child with the prompt as its parent (so it finds its
    // scopes while it is built). The offer runs once, after the prompt is first shown.
    WindowsDefaultPdfPrompt(WindowsDefaultPdfPreference preference, WindowsDefaultPdf defaultPdf,
                            const std::function<QWidget*(QWidget* parent)>& makeChild, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

    // Object names of the two dialogs and their buttons.
    static inline const char* const kOfferDialog = "defaultPdf.offer";
    static inline const char* const kFailureDialog = "defaultPdf.failure";
    static inline const char* const kLaterButton = "defaultPdf.later";
    static inline const char* const kConfigureButton = "defaultPdf.configure";
    static inline const char* const kCloseButton = "common.close";

signals:
    // The offer ended (with or without dialogs); for tests and screenshots.
    void offerFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _offer();
    QCoro::Task<void> _remember();
    bool onScreen() const;

    WindowsDefaultPdfPreference preference_;
    WindowsDefaultPdf defaultPdf_;
    QWidget* child_;
    bool scheduled_ = false;
};

}  // namespace quorvel
