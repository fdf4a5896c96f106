#pragma once
// The route stack of a window: pages pushed over the home page, each able to answer
// the code that pushed it with a result.
//
//     auto opening = Navigator::of(this)->push(new VaultPage(...));   // takes the page
//     const QVariant moved = co_await opening;   // what the page popped with, or invalid
//     if (!current) co_return;                   // check the flow's guard after the wait
//
//     Navigator::of(this)->pop(documentId);      // inside the page: close with a result
//
// The first route (home) is never popped. A popped page is removed from the stack and
// deleted from the event loop. Waiting pushers resume from the event loop, after the
// stack has changed; a navigator destroyed with routes on it answers them invalid at
// once, from its destructor (the event loop may have ended).

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class QStackedWidget;
class QWidget;

namespace quorvel {

class RouteObserver;

class Navigator : public QObject {
    Q_OBJECT

public:
    // Shows the routes in `stack` and becomes its child (so `of` finds it).
    explicit Navigator(QStackedWidget* stack);
    ~Navigator() override;

    // Makes `page` the only route: every other route is popped without a result.
    void setHome(QWidget* page, QString name = {});

    // Pushes `page` (the navigator takes it) and shows it. The task completes with the
    // result the route is popped with; dropping the task is fine.
    QCoro::Task<QVariant> push(QWidget* page, QString name = {});

    // Pops the top route with `result`; false (and nothing happens) on the first route.
    bool pop(QVariant result = {});
    // Pops `page`'s route with `result` wherever it is in the stack (a page that closes
    // itself while something is pushed over it); false when it is no route or the first.
    bool popRoute(QWidget* page, QVariant result = {});
    // Pops every route above the first one, without results.
    void popUntilFirst();
    // Pops the routes above `page` and then `page`'s own, without results, so that what
    // lay under it shows; on the first route only the ones above it go. False when
    // `page` is no route.
    bool popThrough(const QWidget* page);

    // What a route answers before a page above it takes the way home, which closes it:
    // whether it may go (a reader holding unsaved changes asks the person first).
    using LeaveGuard = std::function<QCoro::Task<bool>()>;
    // Set while `page` is a route; it goes with the route.
    void setLeaveGuard(QWidget* page, LeaveGuard guard);
    // Asks the guards of the routes above the first, the newest first: true when each
    // one agreed (at once when none has a guard), false as soon as one refused or the
    // navigator went. Pops nothing: the caller goes home when it may.
    QCoro::Task<bool> mayLeaveToFirst();

    bool canPop() const { return routes_.size() > 1; }
    int depth() const { return static_cast<int>(routes_.size()); }
    QWidget* current() const;
    QWidget* first() const;
    // The name the current route was pushed with.
    QString currentName() const;
    // `page` is the top route and no modal dialog covers the window.
    bool isCurrent(const QWidget* page) const;
    // `page` is one of the routes (pushed and not popped yet).
    bool hasRoute(const QWidget* page) const;

    RouteObserver& routeObserver() const { return *observer_; }

    // The navigator of the nearest route stack the widget is in; none outside one.
    static Navigator* of(const QWidget* context);

signals:
    // After the page became the top route; `previous` is the route under it (none for home).
    void pushed(QWidget* page, QWidget* previous);
    // After the page left the stack (it is deleted later). `uncovered` is the route now
    // on top when the popped route was the top one; none when a covered route left.
    void popped(QWidget* page, QWidget* uncovered);

private:
    struct Completion;
    struct Route {
        QPointer<QWidget> page;
        QString name;
        std::shared_ptr<Completion> completion;
        LeaveGuard leaveGuard;
    };
    void removeAt(std::size_t index, QVariant result);

    QPointer<QStackedWidget> stack_;
    std::vector<Route> routes_;
    RouteObserver* observer_;
};

// Told how its route fares: subscribe a page's RouteAware to the navigator's
// RouteObserver (a reader pauses work while covered, resumes when uncovered).
class RouteAware {
public:
    virtual ~RouteAware();
    // The route was pushed (or was already shown when subscribing).
    virtual void didPush() {}
    // The route was popped.
    virtual void didPop() {}
    // Another route was pushed over this one.
    virtual void didPushNext() {}
    // The route over this one was popped; this one is on top again.
    virtual void didPopNext() {}

private:
    friend class RouteObserver;
    QPointer<RouteObserver> observer_;
};

class RouteObserver : public QObject {
    Q_OBJECT

public:
    explicit RouteObserver(Navigator& navigator);

    // Calls `aware->didPush()` at once when `page` is the current route, then reports
    // the route's changes until `unsubscribe` (or the RouteAware's destruction).
    void subscribe(RouteAware* aware, QWidget* page);
    void unsubscribe(RouteAware* aware);

private:
    void onPushed(QWidget* page, QWidget* previous);
    void onPopped(QWidget* page, QWidget* uncovered);
    bool subscribed(const RouteAware* aware) const;

    Navigator& navigator_;
    std::vector<std::pair<RouteAware*, QPointer<QWidget>>> subscribers_;
};

}  // namespace quorvel
