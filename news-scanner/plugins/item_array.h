#pragma once
// ItemArray: the growable array of element pointers that holds the picture library's lists (name
// lists, page lists, format lists). It starts with a block of a given size and grows by 64
// pointers at a time; an owning array destroys its elements with the element type's deleter.

#include <cstdlib>
#include <memory>

namespace pixhaul {

// Deleter for heap strings made with malloc/strdup.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T, typename Deleter = std::default_delete<T>>
class ItemArray {
public:
    static constexpr int GROW_BY = 64;

    explicit ItemArray(int firstBlock = 32) : m_lastIndex(firstBlock > 0 ? firstBlock - 1 : 0) {
        m_items = new T*[static_cast<std::size_t>(m_lastIndex) + 1]();
    }
    virtual ~ItemArray() {
        Clear();
        delete[] m_items;
    }
    ItemArray(const ItemArray&) = delete;
    ItemArray& operator=(const ItemArray&) = delete;

    void SetOwnsItems(bool owns) { m_ownsItems = owns; }
    bool OwnsItems() const { return m_ownsItems; }
    int GetCount() const { return m_count; }
    int GetLastIndex() const { return m_lastIndex; }

    // Appends an element; a null one is ignored. Returns its index, or -1.
    int Add(T* item) {
        if (!item) {
            return -1;
        }
        if (m_count == m_lastIndex + 1) {
            T** grown = new T*[static_cast<std::size_t>(m_lastIndex) + GROW_BY + 1]();
            for (int i = 0; i <= m_lastIndex; ++i) {
                grown[i] = m_items[i];
            }
            delete[] m_items;
            m_items = grown;
            m_lastIndex += GROW_BY;
        }
        m_items[m_count] = item;
        return m_count++;
    }

    T* GetAt(int index) const { return index < 0 || index >= m_count ? nullptr : m_items[index]; }

    void RemoveAt(int index) {
        if (index < 0 || index >= m_count) {
            return;
        }
        if (m_ownsItems && m_items[index]) {
            Deleter()(m_items[index]);
        }
        for (int i = index; i + 1 < m_count; ++i) {
            m_items[i] = m_items[i + 1];
        }
        m_items[--m_count] = nullptr;
    }

    // Removes every element (destroying them when owned); the block stays.
    void Clear() {
        for (int i = 0; i < m_count; ++i) {
            if (m_ownsItems && m_items[i]) {
                Deleter()(m_items[i]);
            }
            m_items[i] = nullptr;
        }
        m_count = 0;
    }

    T** begin() const { return m_items; }
    T** end() const { return m_items + m_count; }

private:
    T** m_items = nullptr;
    int m_count = 0;
    int m_lastIndex = 0;
    bool m_ownsItems = false;
};

// A list of heap strings (malloc'd), owned by the array.
class StringList final : public ItemArray<char, FreeDeleter> {
public:
    StringList() { SetOwnsItems(true); }
    // Appends a heap copy of the text.
    void AddCopy(const char* text);
};

} // namespace pixhaul
