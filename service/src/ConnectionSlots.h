#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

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
// has waited longest for a head is evicted to make room: it is answered
// 503 and closed (a client that trickles its head, one idle between
// requests, or one whose request has not been read yet), so local programs
// that open connections and send nothing cannot keep the version and health
// routes from being reached, and no client is left without an answer. A
// connection whose head has been read whole is never evicted: one whose
// head completes before the eviction reaches it stays, and the next one
// waiting longest goes in its place. Up to EVICTIONS_AT_ONCE evicted
// connections may still be answered and closing while new ones are
// accepted, so at most that many more than the limit are ever open. When
// no connection waits for a head, accepting pauses until one closes or
// starts waiting; further clients wait in the kernel's queue. Because at
// most `maxRequests` connections hold a request slot, `statusReserve` of
// them stay for the status routes even when every slot works.
//
// Thread-safe; `onRoom` is called (without a lock held) when accepting was
// paused and may go on.
class ConnectionSlots {
public:
    // What the slots know of a connection. Its fields belong to the slots.
    class Member {
    public:
        virtual ~Member() = default;
        // Gives up the connection's head if it is still evicted when the
        // connection gets to it (its head was not read whole meanwhile):
        // answers 503 and closes. Called without a lock held.
        virtual void evict() = 0;

    private:
        friend class ConnectionSlots;
        std::list<std::weak_ptr<Member>>::iterator m_waitingAt;
        bool m_waiting = false;
        bool m_holdsSlot = false;
        bool m_evicted = false;
    };

    // Evicted connections that may be answered and closing at once (each
    // waits for its client to take the answer, at most about a second).
    static constexpr int EVICTIONS_AT_ONCE = 128;

    ConnectionSlots(int maxRequests, int statusReserve, std::function<void()> onRoom);

    int maxOpen() const { return m_maxOpen; }

    // A connection was accepted. When that passed the last place, the
    // connections to evict for room (those waiting longest for a head);
    // call their evict().
    std::vector<std::shared_ptr<Member>> opened();
    // Whether another connection may be accepted now; when not, accepting
    // is paused until onRoom.
    bool mayAcceptOrPause();

    // The connection waits for a (next) request head.
    void waitForHead(const std::shared_ptr<Member>& member);
    // Its head is complete and goes on: it is no longer evicted, if it
    // was, and stays (another is evicted in its place). A request for a
    // working route takes a request slot: false when every slot is taken
    // (the request must be refused). Called without a lock held.
    bool headDone(Member& member, bool needsRequestSlot);
    // Its head failed or was refused: it closes after its reply, if any.
    void headEnded(Member& member);
    // Its reply is written: the request slot is free again.
    void requestDone(Member& member);
    // Whether the connection was evicted and has not completed a head
    // since: it gives up its head then.
    bool isEvicted(const Member& member) const;
    // The connection is gone.
    void closed(Member& member);

    // Figures, for tests of the server.
    int openCount() const;
    int requestCount() const;

private:
    void leaveWaiting(Member& member);
    // The connection that has waited longest for its head, marked evicted;
    // null when none waits.
    std::shared_ptr<Member> takeVictimLocked();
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
