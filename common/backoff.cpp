#include "backoff.h"

#include <algorithm>
#include <limits>

qint64 Backoff::failed()
{
    // Shifting further than the longest delay needs would overflow, not grow.
    const int doublings = std::clamp(m_failures, 0, 30);
    if (m_failures < std::numeric_limits<int>::max()) {
        ++m_failures;
    }
    const qint64 delay = m_first << doublings;
    return std::clamp<qint64>(delay, 0, m_longest);
}
