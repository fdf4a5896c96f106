/*
 * Shows text messages one at a time in a bar laid over the bottom of a window. show() puts each
 * message in queue_ and calls showNext() itself when no bar is up. From then on the timer, or
 * hideCurrent(), runs dismiss(), which drops the bar and calls showNext() again until the queue is
 * empty. bar_ is the state that decides whether a new message appears at once or waits, and an
 * event filter on the window keeps the bar in place when its size changes.
 */
#include "app/ui/shell/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "app/ui/shell/platform_scope.h"

namespace quorvel {
namespace {

// What the record of shown messages says of one: a line of its own.
void recordShown(const QString& text) {
    if (qEnvironmentVariableIntValue("QUORVEL_LOG_SHOWN_MESSAGES") != 1) return;
    QString escaped = text;
    // Backslashes go first; done later, this would double the ones added for line breaks.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    const QByteArray line = "quorvel-shown-message: " + escaped.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

SnackBarHost& SnackBarHost::of(QWidget* screen) {
    QWidget* window = screen->window();
    // A dialog can be a child of this window and have its own host, so a recursive search could
    // return the wrong one.
    if (auto* host = window->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) return *host;
    // The screen's clock: the window itself may sit above the screens' platform scope.
    return *new SnackBarHost(*window, *PlatformScope::of(screen).clock);
}

SnackBarHost::SnackBarHost(QWidget& screen, Clock& clock)
    : QObject(&screen), screen_(screen), timer_(new ClockTimer(clock, this)) {
    setObjectName(QStringLiteral("snackBarHost"));
    connect(timer_, &ClockTimer::timeout, this, &SnackBarHost::dismiss);
    screen.installEventFilter(this);
}

Milliseconds SnackBarHost::readingTime(const QString& text) {
    // 20 characters need 3400 ms and get the 4000 ms minimum, 100 get 9000 ms, and 200 would need
    // 16000 ms but stop at 15000.
    const Milliseconds needed{2000 + 70 * static_cast<std::int64_t>(text.size())};
    return std::clamp(needed, kDefaultDuration, Milliseconds(15000));
}

void SnackBarHost::show(const QString& text, Milliseconds duration) {
    queue_.push_back({text, duration});
    if (!bar_) showNext();
}

QString SnackBarHost::currentText() const { return bar_ ? label_->text() : QString(); }

void SnackBarHost::showNext() {
    if (queue_.empty()) return;
    const Message message = queue_.front();
    queue_.pop_front();
    auto* bar = new QFrame(&screen_);
    bar->setObjectName(QStringLiteral("snackBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#snackBar { background: #2B3340; border-radius: 8px; }"
                                      "QLabel { color: white; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    label_ = new QLabel(message.text, bar);
    label_->setObjectName(QStringLiteral("snackBar.text"));
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(label_);
    // Set before place(), which does nothing while bar_ is null.
    bar_ = bar;
    place();
    bar->show();
    bar->raise();
    timer_->start(message.duration);
    recordShown(message.text);
    emit shown(message.text);
}

void SnackBarHost::place() {
    if (!bar_) return;
    // A window 1000 wide gives a bar of 720 at x = 140; one 400 wide gives 368 at x = 16.
    const int width = std::min(screen_.width() - 32, 720);
    // The wrapped label makes the height depend on the width; a layout without such a dependency
    // returns -1, and the size hint serves instead.
    const int height = bar_->layout()->heightForWidth(width) > 0 ? bar_->layout()->heightForWidth(width)
                                                                  : bar_->sizeHint().height();
    bar_->setGeometry((screen_.width() - width) / 2, screen_.height() - height - 16, width, height);
}

void SnackBarHost::dismiss() {
    if (bar_) bar_->deleteLater();
    // deleteLater() leaves the bar alive until a later event loop turn, so the QPointer would not
    // clear itself in time for showNext().
    bar_ = nullptr;
    label_ = nullptr;
    showNext();
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &screen_ && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvel
