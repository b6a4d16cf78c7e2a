#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

// A set of distinct keys in ascending order, held in short sorted blocks with
// an array of each block's last key beside them. Finding a key reads that
// array and one block; inserting or erasing moves at most one block's keys.
// Compared with a tree of one node per key, the hundreds of thousands of keys
// of a percentile tail then sit in a few contiguous arrays, and an update
// touches a handful of cache lines instead of one per tree level.
template <class Key>
class SortedBlocks {
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Key& front() const { return m_blocks.front().front(); }
    const Key& back() const { return m_blocks.back().back(); }

    void clear()
    {
        m_blocks.clear();
        m_last.clear();
        m_size = 0;
    }

    // Adds the key unless it is there.
    void insert(const Key& key)
    {
        if (m_blocks.empty()) {
            m_blocks.push_back({key});
            m_last.push_back(key);
            m_size = 1;
            return;
        }
        const std::size_t b = std::min(blockFor(key), m_blocks.size() - 1);
        std::vector<Key>& block = m_blocks[b];
        const auto at = std::lower_bound(block.begin(), block.end(), key);
        if (at != block.end() && !(key < *at)) return;
        block.insert(at, key);
        m_last[b] = block.back();
        ++m_size;
        if (block.size() > 2 * BLOCK) split(b);
    }

    // Removes the key; false when it is not there.
    bool erase(const Key& key)
    {
        const std::size_t b = blockFor(key);
        if (b == m_blocks.size()) return false;
        std::vector<Key>& block = m_blocks[b];
        const auto at = std::lower_bound(block.begin(), block.end(), key);
        if (at == block.end() || key < *at) return false;
        block.erase(at);
        --m_size;
        if (block.empty()) {
            m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(b));
            m_last.erase(m_last.begin() + std::ptrdiff_t(b));
            return true;
        }
        m_last[b] = block.back();
        if (block.size() < BLOCK / 4) mergeWithNeighbour(b);
        return true;
    }

    // The key of the given rank (0: the smallest); rank < size().
    const Key& at(std::size_t rank) const
    {
        if (rank < m_size / 2) {
            for (const std::vector<Key>& block : m_blocks) {
                if (rank < block.size()) return block[rank];
                rank -= block.size();
            }
        }
        std::size_t fromBack = m_size - 1 - rank;
        for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
            if (fromBack < it->size()) return (*it)[it->size() - 1 - fromBack];
            fromBack -= it->size();
        }
        return back(); // not reached for a valid rank
    }

    // Removes the `count` smallest or largest keys.
    void eraseFront(std::size_t count) { eraseEnd(count, true); }
    void eraseBack(std::size_t count) { eraseEnd(count, false); }

    // Adds keys given in ascending order that all lie below front() or all
    // above back(), in new blocks before or after the others.
    void insertRun(const std::vector<Key>& ascending)
    {
        if (ascending.empty()) return;
        const bool before = !m_blocks.empty() && ascending.back() < front();
        std::vector<std::vector<Key>> blocks;
        for (std::size_t i = 0; i < ascending.size(); i += BLOCK) {
            blocks.emplace_back(ascending.begin() + std::ptrdiff_t(i),
                                ascending.begin() + std::ptrdiff_t(std::min(ascending.size(), i + BLOCK)));
        }
        std::vector<Key> last;
        for (const std::vector<Key>& block : blocks) last.push_back(block.back());
        const auto where = before ? std::ptrdiff_t(0) : std::ptrdiff_t(m_blocks.size());
        m_blocks.insert(m_blocks.begin() + where, std::make_move_iterator(blocks.begin()),
                        std::make_move_iterator(blocks.end()));
        m_last.insert(m_last.begin() + where, last.begin(), last.end());
        m_size += ascending.size();
    }

private:
    static const std::size_t BLOCK = 128; // keys a block is split into

    // The first block whose last key is not below the key; the block count
    // when the key is above every key.
    std::size_t blockFor(const Key& key) const
    {
        return std::size_t(std::lower_bound(m_last.begin(), m_last.end(), key) - m_last.begin());
    }

    void split(std::size_t b)
    {
        std::vector<Key>& block = m_blocks[b];
        std::vector<Key> upper(block.begin() + std::ptrdiff_t(block.size() / 2), block.end());
        block.resize(block.size() / 2);
        m_last[b] = block.back();
        const Key upperLast = upper.back();
        m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(b + 1), std::move(upper));
        m_last.insert(m_last.begin() + std::ptrdiff_t(b + 1), upperLast);
    }

    // A block grown small joins the next (or the previous) one when both fit
    // in one, so that blocks stay few.
    void mergeWithNeighbour(std::size_t b)
    {
        const std::size_t into = b + 1 < m_blocks.size() ? b : b > 0 ? b - 1 : b;
        if (into + 1 >= m_blocks.size() || m_blocks[into].size() + m_blocks[into + 1].size() > 2 * BLOCK) return;
        std::vector<Key>& kept = m_blocks[into];
        kept.insert(kept.end(), m_blocks[into + 1].begin(), m_blocks[into + 1].end());
        m_last[into] = kept.back();
        m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(into + 1));
        m_last.erase(m_last.begin() + std::ptrdiff_t(into + 1));
    }

    void eraseEnd(std::size_t count, bool fromFront)
    {
        count = std::min(count, m_size);
        m_size -= count;
        std::size_t whole = 0; // blocks that go entirely
        while (count > 0) {
            std::vector<Key>& block = fromFront ? m_blocks[whole] : m_blocks[m_blocks.size() - 1 - whole];
            if (count < block.size()) {
                if (fromFront) block.erase(block.begin(), block.begin() + std::ptrdiff_t(count));
                else block.resize(block.size() - count);
                if (!fromFront) m_last[m_blocks.size() - 1 - whole] = block.back();
                break;
            }
            count -= block.size();
            ++whole;
        }
        if (fromFront) {
            m_blocks.erase(m_blocks.begin(), m_blocks.begin() + std::ptrdiff_t(whole));
            m_last.erase(m_last.begin(), m_last.begin() + std::ptrdiff_t(whole));
        } else {
            m_blocks.resize(m_blocks.size() - whole);
            m_last.resize(m_last.size() - whole);
        }
    }

    std::vector<std::vector<Key>> m_blocks; // in key order, none empty
    std::vector<Key> m_last;                // the last key of each block
    std::size_t m_size = 0;
};
