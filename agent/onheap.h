#pragma once

#include <memory>
#include <utility>

// An optional value that takes only a pointer's room while it is empty, for what a few of many
// objects hold for a short while. Reads as std::optional does.
template<typename T> class OnHeap
{
public:
    OnHeap() = default;
    OnHeap(const OnHeap &other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {}
    OnHeap(OnHeap &&) noexcept = default;
    OnHeap &operator=(const OnHeap &other)
    {
        if (this != &other) {
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        }
        return *this;
    }
    OnHeap &operator=(OnHeap &&) noexcept = default;
    OnHeap &operator=(const T &value)
    {
        if (m_value) {
            *m_value = value;
        } else {
            m_value = std::make_unique<T>(value);
        }
        return *this;
    }

    explicit operator bool() const { return bool(m_value); }
    bool has_value() const { return bool(m_value); }
    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return m_value.get(); }
    const T *operator->() const { return m_value.get(); }
    T *get() { return m_value.get(); }
    void reset() { m_value.reset(); }

private:
    std::unique_ptr<T> m_value;
};
