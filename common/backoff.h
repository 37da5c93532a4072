#pragma once

#include <QtGlobal>

// How long to wait before trying failed work again: the first delay after one failure, doubling
// with each failure in a row up to the longest. One per piece of work that can fail on its own,
// so that a message the store keeps refusing does not slow the others down.
class Backoff
{
public:
    static constexpr qint64 FirstDelay = 1000;
    static constexpr qint64 LongestDelay = 600000;

    constexpr Backoff() = default;
    constexpr Backoff(qint64 first, qint64 longest)
        : m_first(first)
        , m_longest(longest)
    {}

    // Counts one more failure and gives the delay before the next try, in milliseconds.
    qint64 failed();
    // The work succeeded: the next failure starts from the first delay again.
    void reset() { m_failures = 0; }
    int failures() const { return m_failures; }

private:
    qint64 m_first = FirstDelay;
    qint64 m_longest = LongestDelay;
    int m_failures = 0;
};
