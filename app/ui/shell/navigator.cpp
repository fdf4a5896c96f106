/*
 * Keeps a list of routes, bottom to top, in step with the pages of a QStackedWidget, and makes
 * each push a coroutine that waits until its route is gone. The pop methods and setHome remove
 * routes through removeAt, which updates the list, shows the new top page, answers the pusher and
 * then emits popped. A route and its pusher share a Completion, so the answer outlives the route.
 * The observer turns the pushed and popped signals into callbacks for subscribed RouteAware
 * objects.
 */
#include "app/ui/shell/navigator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStackedWidget>
#include <algorithm>
#include <coroutine>
#include <utility>

namespace quorvel {

// Shared by a route and the coroutine that pushed it. The first answer wins, as `done` turns a
// later one into a no-op; `waiter` stays null until the pusher suspends.
struct Navigator::Completion {
    bool done = false;
    QVariant result;
    std::coroutine_handle<> waiter;

    void complete(QVariant value) {
        if (done) return;
        done = true;
        result = std::move(value);
        if (waiter) {
            const auto handle = waiter;
            // Queued because removeAt gets here before it emits popped; resumed inline, the pusher
            // could change the routes in the middle of a removal.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    // For a navigator going away: the event loop may never run again (the window is
    // destroyed after it ended), and a queued resume that is never delivered leaves the
    // pusher's coroutine suspended for good.
    void completeNow() {
        if (done) return;
        done = true;
        result = QVariant();
        if (const auto handle = std::exchange(waiter, nullptr)) handle.resume();
    }
};

namespace {

// `keep` holds the Completion alive while the three pointers into it are in use. It is a
// shared_ptr<void> because Completion is private to Navigator and cannot be named here.
struct RouteResultAwaiter {
    std::shared_ptr<void> keep;
    bool* done;
    std::coroutine_handle<>* waiter;
    QVariant* result;

    // Already true when a slot on pushed popped the route during the push; the coroutine then goes
    // on without suspending.
    bool await_ready() const noexcept { return *done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *waiter = handle; }
    QVariant await_resume() const { return *result; }
};

}  // namespace

Navigator::Navigator(QStackedWidget* stack) : QObject(stack), stack_(stack), observer_(new RouteObserver(*this)) {}

Navigator::~Navigator() {
    // The pushers resume here, so the stack looks empty to any of them that asks; the
    // top route's pusher first, as popping would answer them. One that pushes again is
    // answered in the next round.
    while (!routes_.empty()) {
        std::vector<Route> routes = std::exchange(routes_, {});
        for (auto route = routes.rbegin(); route != routes.rend(); ++route) route->completion->completeNow();
    }
}

// Null also when the top page was destroyed from outside: the route stays listed, but its QPointer
// has cleared.
QWidget* Navigator::current() const { return routes_.empty() ? nullptr : routes_.back().page.data(); }

QWidget* Navigator::first() const { return routes_.empty() ? nullptr : routes_.front().page.data(); }

QString Navigator::currentName() const { return routes_.empty() ? QString() : routes_.back().name; }

bool Navigator::isCurrent(const QWidget* page) const {
    if (!page || current() != page) return false;
    // A modal dialog over the window (an open question, a picker) covers the route.
    const QWidget* modal = QApplication::activeModalWidget();
    // A page that sits inside the modal dialog itself shares its window, so it still counts as
    // current.
    return modal == nullptr || modal->window() == page->window();
}

bool Navigator::hasRoute(const QWidget* page) const {
    // A null would otherwise match a route whose page is already destroyed, since that QPointer
    // compares equal to null.
    if (!page) return false;
    for (const Route& route : routes_)
        if (route.page == page) return true;
    return false;
}

void Navigator::setHome(QWidget* page, QString name) {
    while (routes_.size() > 0) removeAt(routes_.size() - 1, QVariant());
    // Nobody waits for home's result; it gets a Completion all the same so that removeAt can
    // answer each route alike.
    Route route{page, std::move(name), std::make_shared<Completion>(), {}};
    routes_.push_back(route);
    if (stack_) {
        stack_->addWidget(page);
        stack_->setCurrentWidget(page);
    }
    emit pushed(page, nullptr);
}

// A QCoro task starts running when called, so the page is on the stack and pushed has been emitted
// by the time the caller gets the task; what remains is the wait for the result.
QCoro::Task<QVariant> Navigator::push(QWidget* page, QString name) {
    auto completion = std::make_shared<Completion>();
    // Read before push_back, after which current() would be the new page.
    QWidget* previous = current();
    routes_.push_back(Route{page, std::move(name), completion, {}});
    if (stack_) {
        stack_->addWidget(page);
        stack_->setCurrentWidget(page);
        page->setFocus();
    }
    emit pushed(page, previous);
    RouteResultAwaiter waiting{completion, &completion->done, &completion->waiter, &completion->result};
    co_return co_await waiting;
}

bool Navigator::pop(QVariant result) {
    if (!canPop()) return false;
    removeAt(routes_.size() - 1, std::move(result));
    return true;
}

bool Navigator::popRoute(QWidget* page, QVariant result) {
    // Starts at 1, so home is never found here.
    for (std::size_t index = 1; index < routes_.size(); ++index) {
        if (routes_[index].page == page) {
            removeAt(index, std::move(result));
            return true;
        }
    }
    return false;
}

void Navigator::popUntilFirst() {
    while (canPop()) removeAt(routes_.size() - 1, QVariant());
}

// With home, list, reader and editor on the stack, popThrough(list) removes editor, reader and
// list. Given home, it stops when canPop() turns false with one route left.
bool Navigator::popThrough(const QWidget* page) {
    if (!page || !hasRoute(page)) return false;
    while (canPop()) {
        // Compared before the removal, which takes the entry away.
        const bool last = routes_.back().page == page;
        removeAt(routes_.size() - 1, QVariant());
        if (last) break;
    }
    return true;
}

void Navigator::setLeaveGuard(QWidget* page, LeaveGuard guard) {
    for (Route& route : routes_)
        if (route.page == page) route.leaveGuard = std::move(guard);
}

QCoro::Task<bool> Navigator::mayLeaveToFirst() {
    QPointer<Navigator> self(this);
    // The guarded pages, newest first; a page that went meanwhile is not asked.
    std::vector<QPointer<QWidget>> guarded;
    // `index` is one past the route looked at, so the unsigned counter never goes below zero: with
    // 3 routes it visits 2 and 1 and leaves out home.
    for (std::size_t index = routes_.size(); index > 1; --index)
        if (routes_[index - 1].leaveGuard) guarded.push_back(routes_[index - 1].page);
    for (const QPointer<QWidget>& page : guarded) {
        if (!self) co_return false;
        // Looked up afresh each round, since an earlier question may have popped the page or
        // changed its guard. The copy keeps the callable and its captures alive during the wait
        // even if the route is removed.
        LeaveGuard guard;
        for (const Route& route : self->routes_)
            if (page && route.page == page) guard = route.leaveGuard;
        if (!guard) continue;
        bool agreed = false;
        try {
            auto asking = guard();
            agreed = co_await asking;
        } catch (...) {
            // A failed answer (a save that went wrong, and said so) keeps the route.
        }
        // The navigator may have been destroyed during the wait, so `self` is tested before the
        // next round reads its routes.
        if (!agreed || !self) co_return false;
    }
    co_return true;
}

// `index` must be valid. The entry is erased before anyone is told, so callbacks see the stack as
// it is after the removal.
void Navigator::removeAt(std::size_t index, QVariant result) {
    Route route = routes_[index];
    const bool wasTop = index + 1 == routes_.size();
    routes_.erase(routes_.begin() + static_cast<std::ptrdiff_t>(index));
    QWidget* top = current();
    if (stack_) {
        // Chosen before the old page is taken out; otherwise the stack widget would pick a new
        // current page itself.
        if (top) stack_->setCurrentWidget(top);
        if (route.page) stack_->removeWidget(route.page);
    }
    if (route.page) {
        // removeWidget neither deletes the page nor changes its parent, hence the hide. Deferred
        // deletion keeps the page alive for the slots on popped below.
        route.page->hide();
        route.page->deleteLater();
    }
    route.completion->complete(std::move(result));
    emit popped(route.page, wasTop ? top : nullptr);
}

Navigator* Navigator::of(const QWidget* context) {
    for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
        // Starts with `context` itself and passes over stacked widgets without a navigator.
        // Looking at direct children alone keeps a navigator of a nested stack from being taken
        // for the outer one's.
        if (qobject_cast<const QStackedWidget*>(widget)) {
            if (auto* navigator = widget->findChild<Navigator*>(QString(), Qt::FindDirectChildrenOnly)) return navigator;
        }
    }
    return nullptr;
}

RouteAware::~RouteAware() {
    if (observer_) observer_->unsubscribe(this);
}

RouteObserver::RouteObserver(Navigator& navigator) : QObject(&navigator), navigator_(navigator) {
    connect(&navigator, &Navigator::pushed, this, &RouteObserver::onPushed);
    connect(&navigator, &Navigator::popped, this, &RouteObserver::onPopped);
}

void RouteObserver::subscribe(RouteAware* aware, QWidget* page) {
    // Drops an earlier entry here, so a RouteAware is listed once and subscribing again moves it
    // to the new page.
    unsubscribe(aware);
    aware->observer_ = this;
    subscribers_.emplace_back(aware, page);
    if (navigator_.current() == page) aware->didPush();
}

void RouteObserver::unsubscribe(RouteAware* aware) {
    std::erase_if(subscribers_, [aware](const auto& entry) { return entry.first == aware; });
    if (aware->observer_ == this) aware->observer_ = nullptr;
}

bool RouteObserver::subscribed(const RouteAware* aware) const {
    // Compares addresses without dereferencing them, so it can be asked about a RouteAware that is
    // already destroyed.
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [aware](const auto& entry) { return entry.first == aware; });
}

// Both walk a copy and skip entries unsubscribed meanwhile: a callback may subscribe,
// unsubscribe or destroy a RouteAware.
void RouteObserver::onPushed(QWidget* page, QWidget* previous) {
    const auto subscribers = subscribers_;
    for (const auto& [aware, route] : subscribers) {
        // Without the null test, a push of home would match entries whose page is destroyed, as
        // those read as null too.
        if (previous && route == previous && subscribed(aware)) aware->didPushNext();
        if (route == page && subscribed(aware)) aware->didPush();
    }
}

void RouteObserver::onPopped(QWidget* page, QWidget* uncovered) {
    const auto subscribers = subscribers_;
    // Callbacks come in order of subscription, so didPopNext of the uncovered page may run before
    // didPop of the popped one.
    for (const auto& [aware, route] : subscribers) {
        if (route == page && subscribed(aware)) aware->didPop();
        if (uncovered && route == uncovered && subscribed(aware)) aware->didPopNext();
    }
}

}  // namespace quorvel
