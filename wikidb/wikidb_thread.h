/* Work done beside the caller on a thread of its own, where the system
 * gives one.  Not exported from the shared library. */
#ifndef HALBRIN_WIKIDB_THREAD_H
#define HALBRIN_WIKIDB_THREAD_H

#include <system_error>
#include <thread>

/* A thread running work, or none when the system has no thread to give:
 * work has then been done already. */
template <typename F> std::thread start_thread(F &work)
{
    try {
        return std::thread(work);
    } catch (const std::system_error &) {
        work();
        return std::thread();
    }
}

/* Waits for t when it runs. */
inline void join(std::thread &t)
{
    if (t.joinable()) t.join();
}

#endif
