// A set of enumeration values, stored as bits by ordinal like a Pascal set.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace plat {

// Keeps a set of enumeration values in one 32-bit word, the value with ordinal n at bit n. Include
// and Exclude change the set in place and return it for chaining, while the operators build new
// sets for union, difference and intersection. Ordinals must stay below 32, since a wider shift is
// undefined.
template <typename E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> Values) {
        for (E v : Values)
            Include(v);
    }
    static constexpr TEnumSet FromBits(uint32_t Bits) {
        TEnumSet s;
        s.FBits = Bits;
        return s;
    }

    constexpr bool Contains(E Value) const { return (FBits & Bit(Value)) != 0; }
    constexpr TEnumSet& Include(E Value) {
        FBits |= Bit(Value);
        return *this;
    }
    constexpr TEnumSet& Exclude(E Value) {
        FBits &= ~Bit(Value);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint32_t Bits() const { return FBits; }

    constexpr TEnumSet operator+(TEnumSet Other) const { return FromBits(FBits | Other.FBits); }
    // Members of Other that are absent here change nothing: bits 011 minus 110 leave 001.
    constexpr TEnumSet operator-(TEnumSet Other) const { return FromBits(FBits & ~Other.FBits); }
    constexpr TEnumSet operator*(TEnumSet Other) const { return FromBits(FBits & Other.FBits); }
    friend constexpr bool operator==(TEnumSet, TEnumSet) = default;

private:
    static constexpr uint32_t Bit(E Value) { return uint32_t{1} << static_cast<unsigned>(Value); }
    uint32_t FBits = 0;
};

} // namespace plat
