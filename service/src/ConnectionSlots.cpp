#include "ConnectionSlots.h"

ConnectionSlots::ConnectionSlots(int maxRequests, int statusReserve, std::function<void()> onRoom)
    : m_maxRequests(maxRequests), m_maxOpen(maxRequests + statusReserve), m_onRoom(std::move(onRoom))
{
}

std::vector<std::shared_ptr<ConnectionSlots::Member>> ConnectionSlots::opened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_open;
    std::vector<std::shared_ptr<Member>> victims;
    while (m_open - m_evicting > m_maxOpen) {
        std::shared_ptr<Member> victim = takeVictimLocked();
        if (!victim)
            break;
        victims.push_back(std::move(victim));
    }
    return victims;
}

std::shared_ptr<ConnectionSlots::Member> ConnectionSlots::takeVictimLocked()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // One that is being destroyed at this moment (it leaves the list
        // itself, and frees its place) is passed over.
        std::shared_ptr<Member> victim = (it++)->lock();
        if (!victim)
            continue;
        leaveWaiting(*victim);
        victim->m_evicted = true;
        ++m_evicting;
        return victim;
    }
    return nullptr;
}

bool ConnectionSlots::roomLocked() const
{
    if (m_open < m_maxOpen)
        return true;
    // Full: room once a connection evicted before has gone, or a connection
    // to evict for it. Several evictions are under way at once, each
    // connection accepted meanwhile taking the place of one of them: a
    // client at the back of a long queue of others is reached in a few
    // rounds of the I/O threads, not one round per client ahead of it.
    if (m_open >= m_maxOpen + EVICTIONS_AT_ONCE)
        return false;
    const int staying = m_open - m_evicting;
    return staying < m_maxOpen || (staying == m_maxOpen && !m_waiting.empty());
}

bool ConnectionSlots::mayAcceptOrPause()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = !roomLocked();
    return !m_paused;
}

void ConnectionSlots::resumeIfRoom(std::unique_lock<std::mutex>& lock)
{
    if (!m_paused || !roomLocked())
        return;
    m_paused = false;
    lock.unlock();
    m_onRoom();
}

void ConnectionSlots::waitForHead(const std::shared_ptr<Member>& member)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!member->m_waiting) {
        m_waiting.push_back(member);
        member->m_waitingAt = std::prev(m_waiting.end());
        member->m_waiting = true;
    }
    resumeIfRoom(lock);
}

void ConnectionSlots::leaveWaiting(Member& member)
{
    if (!member.m_waiting)
        return;
    m_waiting.erase(member.m_waitingAt);
    member.m_waiting = false;
}

bool ConnectionSlots::headDone(Member& member, bool needsRequestSlot)
{
    std::shared_ptr<Member> replacement;
    bool admitted = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        leaveWaiting(member);
        if (member.m_evicted) {
            // Its head came before the eviction reached it: it stays, and
            // the connection that now has waited longest for its head goes
            // in its place (else the room it was to make would be missing
            // for good when every connection stays open).
            member.m_evicted = false;
            --m_evicting;
            replacement = takeVictimLocked();
        }
        if (needsRequestSlot) {
            admitted = m_requests < m_maxRequests;
            if (admitted) {
                ++m_requests;
                member.m_holdsSlot = true;
            }
        }
    }
    if (replacement)
        replacement->evict();
    return admitted;
}

void ConnectionSlots::headEnded(Member& member)
{
    // An evicted one stays counted as such until it is gone.
    std::lock_guard<std::mutex> lock(m_mutex);
    leaveWaiting(member);
}

void ConnectionSlots::requestDone(Member& member)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (member.m_holdsSlot) {
        member.m_holdsSlot = false;
        --m_requests;
    }
}

bool ConnectionSlots::isEvicted(const Member& member) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return member.m_evicted;
}

void ConnectionSlots::closed(Member& member)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    leaveWaiting(member);
    if (member.m_holdsSlot) {
        member.m_holdsSlot = false;
        --m_requests;
    }
    if (member.m_evicted) {
        member.m_evicted = false;
        --m_evicting;
    }
    --m_open;
    resumeIfRoom(lock);
}

int ConnectionSlots::openCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

int ConnectionSlots::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}
