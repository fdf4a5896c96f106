#pragma once
// The "PDF tools" screen: one card per tool in a grid of 4, 3, 2 or 1 columns. The
// screen knows nothing of how a tool runs: the library page hands it one callback per
// tool, and a tool without one is shown as in development.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/ui/shell/library_widgets.h"
#include "app/ui/shell/tool_icons.h"

class QLabel;
class QScrollArea;

namespace quorvel {

class CardGridLayout;
class DocumentRepository;
class QuorvelBrandAppBar;

struct ToolsHubActions {
    std::function<void()> pdfToWord;
    std::function<void()> pdfToExcel;
    std::function<void()> wordToPdf;
    std::function<void()> pdfToJpg;
    std::function<void()> jpgToPdf;
    std::function<void()> pdfToPng;
    std::function<void()> pngToPdf;
    std::function<void()> tiffToPdf;
    std::function<void()> splitPdf;
    std::function<void()> mergePdf;
    std::function<void()> compressPdf;
    std::function<void()> editPdf;
    std::function<void()> watermarkPdf;
    std::function<void()> rotatePdf;
    std::function<void()> signPdf;
};

// One card: a title and description key, an icon and the action (none: in development).
struct ToolSpec {
    const char* titleKey;
    const char* descriptionKey;
    ToolGlyph icon;
    std::function<void()> action;
};

// A flat card with 16-pixel corners: icon box, title, description and the footer
// "tools.open" with an arrow, or "tools.inDevelopment" when it has no action. The card
// is one button for assistive technology; its object name is its title key.
class ToolCard : public OutlinedCard {
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 174;

    explicit ToolCard(ToolSpec spec, QWidget* parent = nullptr);
    void retranslate();
    bool hasAction() const { return bool(spec_.action); }
    QLabel* footer() const { return footer_; }

protected:
    bool event(QEvent* event) override;

private:
    ToolSpec spec_;
    QLabel* iconBox_;
    QLabel* title_;
    QLabel* description_;
    QLabel* footer_;
    QLabel* arrow_;
};

class ToolsHub : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBodyMaximumWidth = 1180;
    static constexpr int kSideMargin = 24;
    static constexpr int kCardSpacing = 14;

    // The repository is for the account button of the bar (once it exists).
    ToolsHub(DocumentRepository& repository, ToolsHubActions actions, QWidget* parent = nullptr);

    // 4 from 1000 logical pixels of card width, 3 from 740, 2 from 480, else 1.
    static int columnsFor(int width);
    // The tools in their order, with the callbacks of `actions`.
    static std::vector<ToolSpec> toolSpecs(const ToolsHubActions& actions);

    const std::vector<ToolCard*>& cards() const { return cards_; }
    int columnCount() const;
    QuorvelBrandAppBar* appBar() const { return appBar_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();

    DocumentRepository& repository_;
    QuorvelBrandAppBar* appBar_;
    QLabel* title_;
    QLabel* heading_;
    QLabel* pickOne_;
    CardGridLayout* grid_;
    std::vector<ToolCard*> cards_;
};

}  // namespace quorvel
