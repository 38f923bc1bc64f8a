// Server exchanges on threads of their own (UI thread object).
#include "shell/background_work.h"

#include "net/http_client.h"
#include "ui/dispatcher.h"

namespace quorin {

BackgroundWork::BackgroundWork(zq::ui::Dispatcher& dispatcher, HttpClientMaker makeClient)
    : m_dispatcher(dispatcher),
      m_abort(std::make_shared<std::atomic<bool>>(false)),
      m_makeClient(std::move(makeClient)),
      m_outstanding(std::make_shared<std::atomic<int>>(0))
{
    if (!m_makeClient) {
        m_makeClient = [abort = m_abort] {
            zq::HttpClientOptions options;
            options.abort = abort;
            return zq::makeHttpClient(options);
        };
    }
}

BackgroundWork::~BackgroundWork()
{
    m_owner.check("background work");
    m_abort->store(true);
    for (Running& running : m_running)
        running.thread.join();
}

void BackgroundWork::run(Work work)
{
    m_owner.check("background work");
    std::erase_if(m_running, [](Running& running) {
        if (!running.done->load())
            return false;
        running.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_outstanding->fetch_add(1);
    // The thread holds shared state only, never this object, which may be gone when it ends.
    std::thread thread([work = std::move(work), makeClient = m_makeClient, done, dispatcher = &m_dispatcher,
                        outstanding = m_outstanding, abort = m_abort] {
        Result result = work(makeClient);
        // The item checks the flag again on the UI thread, where the destructor sets it.
        if (abort->load() || !dispatcher->post([result = std::move(result), outstanding, abort] {
                if (result && !abort->load())
                    result();
                outstanding->fetch_sub(1);
            }))
            outstanding->fetch_sub(1);
        done->store(true);
    });
    m_running.push_back(Running{std::move(thread), done});
}

bool BackgroundWork::busy() const
{
    return m_outstanding->load() > 0;
}

} // namespace quorin
