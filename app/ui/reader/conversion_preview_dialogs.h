#pragma once
// The previews of a conversion before its result is saved: the tables found for a
// workbook, and the page images of a ZIP. Each offers to save (through a callback that
// asks where and copies the file) and stays open when the save is cancelled or fails,
// showing the failure under its content.

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "app/conversion/pdf_to_xlsx.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvel {

class ZipFileReader;

// Answers true when saved, false when cancelled; a failure is shown in the dialog.
using SaveConvertedFile = std::function<QCoro::Task<bool>()>;

// The text a failed save shows: the failure's own message.
QString saveFailureText(const QWidget* context, const std::exception_ptr& error);

// Runs a dialog's save: busy while it runs, closes the dialog (accepted) when saved.
// Shared by both previews.
class ConversionPreviewDialog : public QDialog {
    Q_OBJECT

public:
    ConversionPreviewDialog(SaveConvertedFile save, QWidget* parent);

    QCoro::Task<void> runSave();
    bool isSaving() const { return saving_; }
    QString errorText() const;
    QPushButton* saveButton() const { return save_; }
    QPushButton* closeButton() const { return close_; }

signals:
    void stateChanged();

protected:
    // The bottom of the dialog: the error line and the two actions.
    void addFooter(const char* saveKey);
    virtual void refresh();

    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;

private:
    SaveConvertedFile saveFile_;
    bool saving_ = false;
};

class ExcelPreviewDialog : public ConversionPreviewDialog {
    Q_OBJECT

public:
    // Width of one column and the table's least width.
    static constexpr int kColumnWidth = 190;
    static constexpr int kMinimumTableWidth = 700;

    ExcelPreviewDialog(std::vector<PdfPageTable> tables, SaveConvertedFile save, QWidget* parent);

    void showTable(int index);
    int shownTable() const { return shown_; }
    QComboBox* tableSelector() const { return selector_; }
    QWidget* tableView() const { return table_; }

protected:
    void refresh() override;

private:
    std::vector<PdfPageTable> tables_;
    int shown_ = 0;
    QComboBox* selector_;
    QScrollArea* scroll_;
    QWidget* table_ = nullptr;
};

class ImagePreviewDialog : public ConversionPreviewDialog {
    Q_OBJECT

public:
    static constexpr int kDecodeWidth = 1400;

    ImagePreviewDialog(std::shared_ptr<ZipFileReader> archive, QString formatLabel, SaveConvertedFile save,
                       QWidget* parent);

    void showImage(int index);
    int shownImage() const { return index_; }
    QLabel* counter() const { return counter_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    const QImage& image() const { return image_; }

protected:
    void refresh() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitImage();

    std::shared_ptr<ZipFileReader> archive_;
    int index_ = 0;
    QImage image_;
    QLabel* picture_;
    QLabel* counter_;
    QToolButton* previous_;
    QToolButton* next_;
};

}  // namespace quorvel
