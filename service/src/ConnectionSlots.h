#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>

// Which connections the HTTP server holds, and what each may do.
//
// A connection is in one of these states:
// - waiting for a request head (just accepted, or idle between the
//   requests of a kept-alive connection): it holds nothing but its socket;
// - holding a request slot: its head asked for a route that works (not a
//   status route) and was admitted; it keeps the slot until its reply is
//   written; at most `maxRequests` do at once;
// - answering a status route or a refusal, or closing: briefly.
//
// At most `maxRequests + statusReserve` connections are open. When all are
// open and another client waits in the kernel's queue, the connection that
// has waited longest for a head is closed to make room (a client that
// trickles its head, or one idle between requests; never one with a whole
// request): local programs that open connections and send nothing cannot
// keep the version and health routes from being reached. Up to
// EVICTIONS_AT_ONCE evicted connections may still be closing while new ones
// are accepted, so at most that many more than the limit are ever open.
// When no connection waits for a head, accepting pauses until one closes or
// starts waiting; further clients wait in the kernel's queue. Because at most
// `maxRequests` connections hold a request slot, `statusReserve` of them
// stay for the status routes even when every slot works.
//
// Thread-safe; `onRoom` is called (without a lock held) when accepting was
// paused and may go on.
class ConnectionSlots {
public:
    // What the slots know of a connection. Its fields belong to the slots.
    class Member {
    public:
        virtual ~Member() = default;
        // Closes the connection if it still waits for its head, else keeps
        // it (and calls ConnectionSlots::keep). Called without a lock held.
        virtual void evict() = 0;

    private:
        friend class ConnectionSlots;
        std::list<std::weak_ptr<Member>>::iterator m_waitingAt;
        bool m_waiting = false;
        bool m_holdsSlot = false;
        bool m_evicted = false;
    };

    // Evicted connections that may be closing at once.
    static constexpr int EVICTIONS_AT_ONCE = 16;

    ConnectionSlots(int maxRequests, int statusReserve, std::function<void()> onRoom);

    int maxOpen() const { return m_maxOpen; }

    // A connection was accepted. When that filled the last place, the
    // connection to close for room (the one waiting longest for a head);
    // call its evict().
    std::shared_ptr<Member> opened();
    // Whether another connection may be accepted now; when not, accepting
    // is paused until onRoom.
    bool mayAcceptOrPause();

    // The connection waits for a (next) request head.
    void waitForHead(const std::shared_ptr<Member>& member);
    // Its head is complete. A request for a working route takes a request
    // slot: false when every slot is taken (the request must be refused).
    bool headDone(Member& member, bool needsRequestSlot);
    // Its reply is written: the request slot is free again.
    void requestDone(Member& member);
    // An evicted connection that had its head complete after all stays.
    void keep(Member& member);
    // The connection is gone.
    void closed(Member& member);

    // Figures, for tests of the server.
    int openCount() const;
    int requestCount() const;

private:
    void leaveWaiting(Member& member);
    bool roomLocked() const;
    // Calls onRoom when accepting was paused and may go on (lock released).
    void resumeIfRoom(std::unique_lock<std::mutex>& lock);

    const int m_maxRequests;
    const int m_maxOpen;
    const std::function<void()> m_onRoom;
    mutable std::mutex m_mutex;
    std::list<std::weak_ptr<Member>> m_waiting; // longest waiting first
    int m_open = 0;
    int m_requests = 0;
    int m_evicting = 0; // evicted, not closed yet
    bool m_paused = false;
};
