// Blocking exchanges with a server (the pairing claim, revocations) off the UI thread: each on a
// thread of its own, its result handed back to the UI thread through the dispatcher. The object
// belongs to the UI thread; destroying it aborts the exchanges still running and joins them, so no
// work outlives what its result would touch.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_owner.h"
#include "shell/pairing.h"

namespace zq::ui {
class Dispatcher;
}

namespace quorin {

class BackgroundWork {
public:
    // The result of a piece of work, run on the UI thread.
    using Result = std::function<void()>;
    // Runs on the work's thread with a maker of clients that the destructor aborts.
    using Work = std::function<Result(const HttpClientMaker& makeClient)>;

    explicit BackgroundWork(zq::ui::Dispatcher& dispatcher, HttpClientMaker makeClient = {});
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    void run(Work work);
    // Whether a piece of work has not yet handed back its result.
    bool busy() const;

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    zq::ThreadOwner m_owner;
    zq::ui::Dispatcher& m_dispatcher;
    std::shared_ptr<std::atomic<bool>> m_abort;
    HttpClientMaker m_makeClient;
    std::vector<Running> m_running;
    std::shared_ptr<std::atomic<int>> m_outstanding;
};

} // namespace quorin
