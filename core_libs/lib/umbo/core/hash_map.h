/*
 * A small chained hash map for core code.
 *
 * umbo::HashMap<Key, Value, Hash, Equal> keeps one heap node per entry and a
 * power-of-two bucket array that doubles when the map holds more entries
 * than buckets. Memory comes only from the firmware heap (umbo_malloc /
 * umbo_free), whichever code includes this header; allocation never fails
 * (the heap crashes instead) and nothing throws.
 *
 * Keys are stored by value. For C-string keys compared by content use
 * CStringHash and CStringEqual: the map then keeps the pointer, not a copy,
 * so the text must outlive the entry (record names are constants).
 *
 * Not thread-safe: the owner serialises every access (for example with the
 * scheduler lock or its own mutex). A callback given to for_each or
 * erase_if must not change the map.
 */
#ifndef UMBO_CORE_HASH_MAP_H
#define UMBO_CORE_HASH_MAP_H

#include <new>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>
#include <utility>

#include "umbo/core/memmgr.h"

namespace umbo {

/* Spreads the bits of a key (pointers and block addresses are 8-aligned).
 * Context: any. Locks: none. */
constexpr size_t hash_mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<size_t>(x);
}

/* Hash of integers, enumerations and pointers (pointers by address). */
template <typename Key>
struct Hash {
    static_assert(std::is_integral_v<Key> || std::is_enum_v<Key> || std::is_pointer_v<Key>,
                  "give HashMap a hash for this key type");
    /* The hash of the key.
     * Context: any. Locks: none. */
    size_t operator()(const Key& key) const {
        if constexpr(std::is_pointer_v<Key>) {
            return hash_mix(reinterpret_cast<uintptr_t>(key));
        } else {
            return hash_mix(static_cast<uint64_t>(key));
        }
    }
};

template <typename Key>
struct Equal {
    /* Whether the two keys are equal.
     * Context: any. Locks: none. */
    bool operator()(const Key& a, const Key& b) const {
        return a == b;
    }
};

/* FNV-1a over the text. */
struct CStringHash {
    /* The hash of the key.
     * Context: any. Locks: none. */
    size_t operator()(const char* text) const {
        uint64_t hash = 0xCBF29CE484222325ull;
        for(const char* c = text; *c != '\0'; c++) {
            hash ^= static_cast<uint8_t>(*c);
            hash *= 0x100000001B3ull;
        }
        return static_cast<size_t>(hash);
    }
};

struct CStringEqual {
    /* Whether the two keys are equal.
     * Context: any. Locks: none. */
    bool operator()(const char* a, const char* b) const {
        return strcmp(a, b) == 0;
    }
};

template <typename Key, typename Value, typename KeyHash = Hash<Key>,
          typename KeyEqual = Equal<Key>>
class HashMap {
public:
    /* An empty map; takes no memory until the first insert.
     * Context: any. Locks: none. */
    constexpr HashMap() = default;
    /* Gives every node and the buckets back to the heap.
     * Context: task. Locks: scheduler lock (heap). */
    ~HashMap() {
        clear();
    }
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    /* Takes over the entries of `other`, which is left empty.
     * Context: any. Locks: none. */
    HashMap(HashMap&& other) noexcept
        : buckets_(other.buckets_)
        , bucket_count_(other.bucket_count_)
        , size_(other.size_) {
        other.buckets_ = nullptr;
        other.bucket_count_ = 0;
        other.size_ = 0;
    }
    /* Frees the own entries, then takes over those of `other`.
     * Context: task. Locks: scheduler lock (heap). */
    HashMap& operator=(HashMap&& other) noexcept {
        if(this != &other) {
            clear();
            buckets_ = other.buckets_;
            bucket_count_ = other.bucket_count_;
            size_ = other.size_;
            other.buckets_ = nullptr;
            other.bucket_count_ = 0;
            other.size_ = 0;
        }
        return *this;
    }

    /* Number of entries.
     * Context: any. Locks: none. */
    size_t size() const {
        return size_;
    }
    /* True when the map has no entry.
     * Context: any. Locks: none. */
    bool empty() const {
        return size_ == 0;
    }

    /* Adds `key` with `value`, or replaces the value of an existing entry.
     * Returns the stored value (valid until the entry is erased).
     * Context: task. Locks: scheduler lock (heap). */
    template <typename V>
    Value* insert(const Key& key, V&& value) {
        const size_t hash = KeyHash{}(key);
        if(Node* node = find_node(key, hash)) {
            node->value = std::forward<V>(value);
            return &node->value;
        }
        if(size_ + 1 > bucket_count_) {
            grow();
        }
        void* memory = umbo_malloc(sizeof(Node));
        Node* node = new(memory) Node{nullptr, hash, key, std::forward<V>(value)};
        Node** bucket = &buckets_[hash & (bucket_count_ - 1)];
        node->next = *bucket;
        *bucket = node;
        size_++;
        return &node->value;
    }

    /* The value stored for `key`, or null.
     * Context: any. Locks: none. */
    Value* find(const Key& key) {
        Node* node = find_node(key, KeyHash{}(key));
        return node != nullptr ? &node->value : nullptr;
    }
    /* The value stored for `key`, or null.
     * Context: any. Locks: none. */
    const Value* find(const Key& key) const {
        const Node* node = find_node(key, KeyHash{}(key));
        return node != nullptr ? &node->value : nullptr;
    }
    /* True when `key` has an entry.
     * Context: any. Locks: none. */
    bool contains(const Key& key) const {
        return find(key) != nullptr;
    }

    /* Removes the entry of `key`; false when there was none.
     * Context: task. Locks: scheduler lock (heap). */
    bool erase(const Key& key) {
        if(bucket_count_ == 0) {
            return false;
        }
        const size_t hash = KeyHash{}(key);
        for(Node** link = &buckets_[hash & (bucket_count_ - 1)]; *link != nullptr;
            link = &(*link)->next) {
            Node* node = *link;
            if(node->hash == hash && KeyEqual{}(node->key, key)) {
                *link = node->next;
                destroy(node);
                size_--;
                return true;
            }
        }
        return false;
    }

    /* Removes every entry for which predicate(key, value) is true; returns
     * how many.
     * Context: task. Locks: scheduler lock (heap). */
    template <typename Predicate>
    size_t erase_if(Predicate&& predicate) {
        size_t erased = 0;
        for(size_t i = 0; i < bucket_count_; i++) {
            Node** link = &buckets_[i];
            while(*link != nullptr) {
                Node* node = *link;
                if(predicate(static_cast<const Key&>(node->key), node->value)) {
                    *link = node->next;
                    destroy(node);
                    size_--;
                    erased++;
                } else {
                    link = &node->next;
                }
            }
        }
        return erased;
    }

    /* Calls function(key, value) for every entry, in no particular order.
     * Context: any. Locks: none. */
    template <typename Function>
    void for_each(Function&& function) {
        for(size_t i = 0; i < bucket_count_; i++) {
            for(Node* node = buckets_[i]; node != nullptr; node = node->next) {
                function(static_cast<const Key&>(node->key), node->value);
            }
        }
    }
    /* Calls function(key, value) for every entry, in no particular order.
     * Context: any. Locks: none. */
    template <typename Function>
    void for_each(Function&& function) const {
        for(size_t i = 0; i < bucket_count_; i++) {
            for(const Node* node = buckets_[i]; node != nullptr; node = node->next) {
                function(node->key, node->value);
            }
        }
    }

    /* Removes every entry and gives all memory back to the heap.
     * Context: task. Locks: scheduler lock (heap). */
    void clear() {
        for(size_t i = 0; i < bucket_count_; i++) {
            Node* node = buckets_[i];
            while(node != nullptr) {
                Node* next = node->next;
                destroy(node);
                node = next;
            }
        }
        if(buckets_ != nullptr) {
            umbo_free(buckets_);
        }
        buckets_ = nullptr;
        bucket_count_ = 0;
        size_ = 0;
    }

private:
    struct Node {
        Node* next;
        size_t hash;
        Key key;
        Value value;
    };
    static_assert(alignof(Node) <= 8, "the heap aligns to 8 bytes");

    static constexpr size_t kInitialBuckets = 8;

    /* The node of `key` (whose hash is `hash`), or null.
     * Context: any. Locks: none. */
    Node* find_node(const Key& key, size_t hash) const {
        if(bucket_count_ == 0) {
            return nullptr;
        }
        for(Node* node = buckets_[hash & (bucket_count_ - 1)]; node != nullptr;
            node = node->next) {
            if(node->hash == hash && KeyEqual{}(node->key, key)) {
                return node;
            }
        }
        return nullptr;
    }

    /* Doubles the buckets (the first time: kInitialBuckets) and rehashes.
     * Context: task. Locks: scheduler lock (heap). */
    void grow() {
        const size_t count = bucket_count_ == 0 ? kInitialBuckets : bucket_count_ * 2;
        Node** buckets = static_cast<Node**>(umbo_malloc(count * sizeof(Node*)));
        for(size_t i = 0; i < count; i++) {
            buckets[i] = nullptr;
        }
        for(size_t i = 0; i < bucket_count_; i++) {
            Node* node = buckets_[i];
            while(node != nullptr) {
                Node* next = node->next;
                Node** bucket = &buckets[node->hash & (count - 1)];
                node->next = *bucket;
                *bucket = node;
                node = next;
            }
        }
        if(buckets_ != nullptr) {
            umbo_free(buckets_);
        }
        buckets_ = buckets;
        bucket_count_ = count;
    }

    /* Destroys one node and frees it.
     * Context: task. Locks: scheduler lock (heap). */
    static void destroy(Node* node) {
        node->~Node();
        umbo_free(node);
    }

    Node** buckets_ = nullptr;
    size_t bucket_count_ = 0;
    size_t size_ = 0;
};

} // namespace umbo

#endif /* UMBO_CORE_HASH_MAP_H */
