#pragma once

#include "terminal/terminal_limits.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brisklane {

// Values that many cells share (attribute sets, combining clusters), each stored once and named by a 16-bit
// id. Entry 0 is fixed at construction and never removed. At most terminal_limits::maxInternedEntries
// entries: `intern` gives nothing when the table is full, and the owner then calls `compact` with the ids
// still in use, which keeps those (renumbered) and frees the rest.
template <typename Value, typename Hash = std::hash<Value>>
class InternTable {
public:
    explicit InternTable(Value first) { _add(std::move(first)); }

    std::optional<std::uint16_t> intern(const Value& value) {
        if (const auto it = _ids.find(value); it != _ids.end())
            return it->second;
        if (_values.size() >= terminal_limits::maxInternedEntries)
            return std::nullopt;
        return _add(value);
    }

    // The id of a value already stored, without storing it.
    std::optional<std::uint16_t> find(const Value& value) const {
        if (const auto it = _ids.find(value); it != _ids.end())
            return it->second;
        return std::nullopt;
    }
    bool full() const { return _values.size() >= terminal_limits::maxInternedEntries; }

    const Value& operator[](std::uint16_t id) const { return _values[id < _values.size() ? id : 0]; }
    std::size_t size() const { return _values.size(); }

    // Keeps the entries whose `used` flag is set (and entry 0); gives the new id of every old id (the old id
    // of a dropped entry maps to 0).
    std::vector<std::uint16_t> compact(const std::vector<bool>& used) {
        std::vector<std::uint16_t> remap(_values.size(), 0);
        std::vector<Value> old = std::move(_values);
        _values.clear();
        _ids.clear();
        for (std::size_t id = 0; id < old.size(); ++id) {
            if (id == 0 || (id < used.size() && used[id]))
                remap[id] = _add(std::move(old[id]));
        }
        return remap;
    }

private:
    std::uint16_t _add(Value value) {
        const auto id = std::uint16_t(_values.size());
        _ids.emplace(value, id);
        _values.push_back(std::move(value));
        return id;
    }

    std::vector<Value> _values;
    std::unordered_map<Value, std::uint16_t, Hash> _ids;
};

} // namespace brisklane
