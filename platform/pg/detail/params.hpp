// How a statement's arguments are laid out for libpq, and the key of the prepared-statement
// cache; shared by single statements and batches.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/args.hpp"
#include "platform/pg/dbtx.hpp"

namespace platform::pg::detail {

inline void CacheKey(std::string& key, std::string_view sql, std::span<const unsigned> types) {
    key.assign(sql);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(unsigned));
}

inline std::string CacheKey(std::string_view sql, std::span<const unsigned> types) {
    std::string key;
    CacheKey(key, sql, types);
    return key;
}

// Slots holds n values in place when there are few (statements rarely have more than a handful
// of parameters), so laying out a statement's arguments allocates nothing. It stays where it is
// made: its data may point into itself.
template <class T>
class Slots {
public:
    explicit Slots(std::size_t n) : size_(n) {
        if (n > inline_.size()) {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    T& operator[](std::size_t i) { return data_[i]; }
    const T* data() const { return data_; }
    std::span<const T> span() const { return {data_, size_}; }

private:
    std::array<T, 16> inline_{};
    std::vector<T> heap_;
    T* data_ = inline_.data();
    std::size_t size_;
};

// Params lays out the libpq arrays for one statement's arguments.
struct Params {
    Slots<unsigned> types;
    Slots<const char*> values;
    Slots<int> lengths;
    Slots<int> formats;
    int count;

    explicit Params(std::span<const Arg> args)
        : types(args.size()),
          values(args.size()),
          lengths(args.size()),
          formats(args.size()),
          count(static_cast<int>(args.size())) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            types[i] = args[i].Type();
            values[i] = args[i].IsNull() ? nullptr : args[i].Data();
            lengths[i] = args[i].Size();
            formats[i] = args[i].IsBinary() ? 1 : 0;
        }
    }
    explicit Params(const Batch::Item& item)
        : types(item.types.size()),
          values(item.types.size()),
          lengths(item.types.size()),
          formats(item.types.size()),
          count(static_cast<int>(item.types.size())) {
        for (std::size_t i = 0; i < item.types.size(); ++i) {
            types[i] = item.types[i];
            values[i] = item.nulls[i] ? nullptr : item.values[i].data();
            lengths[i] = static_cast<int>(item.values[i].size());
            formats[i] = item.formats[i];
        }
    }
    int Count() const { return count; }
};

}  // namespace platform::pg::detail
