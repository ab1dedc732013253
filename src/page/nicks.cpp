/*
 * Turns a nick into a colour index below kNickColours, from a hash of its folded bytes unless a
 * rename left it another nick's colour. renamed() asks colourOf() for the old nick's colour and
 * stores it under the new nick, so calls must come in the order of the changes. Both go through
 * foldNick() for the key and find() for its slot.
 */
#include "page/nicks.h"

#include "page/lines.h"

namespace korvane {

namespace {

// FNV-1a, 32 bits.
constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

constexpr std::uint32_t fnvStep(std::uint32_t hash, unsigned char byte) {
    return (hash ^ byte) * kFnvPrime;
}

// Mixes the high half in, as the remainder by 16 keeps just the low four bits: the basis
// 0x811C9DC5, left by an empty nick, gives 5 ^ 12 = 9.
unsigned colourOfHash(std::uint32_t hash) {
    return static_cast<unsigned>((hash ^ (hash >> 16)) % kNickColours);
}

// The nick case folded and without its codes into `out`, which holds
// kMaxNickLength bytes; 0 where it does not fit.
std::size_t foldNick(std::string_view nick, char* out) {
    std::size_t length = 0;
    for (std::size_t k = 0; k < nick.size();) {
        if (isFormattingCode(nick[k])) {
            k = skipFormatting(nick, k);
            continue;
        }
        if (length == kMaxNickLength) {
            return 0;
        }
        out[length++] = static_cast<char>(foldNickByte(static_cast<unsigned char>(nick[k++])));
    }
    return length;
}

std::uint32_t hashOf(std::string_view key) {
    std::uint32_t hash = kFnvBasis;
    for (const char c : key) {
        hash = fnvStep(hash, static_cast<unsigned char>(c));
    }
    return hash;
}

}  // namespace

unsigned nickHashColour(std::string_view nick) {
    std::uint32_t hash = kFnvBasis;
    for (std::size_t k = 0; k < nick.size();) {
        if (isFormattingCode(nick[k])) {
            k = skipFormatting(nick, k);
            continue;
        }
        hash = fnvStep(hash, foldNickByte(static_cast<unsigned char>(nick[k++])));
    }
    return colourOfHash(hash);
}

std::size_t NickColours::find(std::string_view key, std::uint32_t hash) const {
    // Ends because at most half the slots are ever filled and none is freed; the table must exist
    // already.
    for (std::size_t slot = hash % kSlots;; slot = (slot + 1) % kSlots) {
        const Slot& at = slots_[slot];
        if (at.length == 0 || std::string_view(keys_.data() + at.offset, at.length) == key) {
            return slot;
        }
    }
}

// Capacity only: slots_ stays empty, which still means that no rename is stored.
void NickColours::reserve() {
    slots_.reserve(kSlots);
    keys_.reserve(kMaxRenames * kMaxNickLength);
}

unsigned NickColours::colourOf(std::string_view nick) const {
    char folded[kMaxNickLength];
    const std::size_t length = slots_.empty() ? 0 : foldNick(nick, folded);
    if (length == 0) {
        return nickHashColour(nick);
    }
    const std::string_view key(folded, length);
    const std::uint32_t hash = hashOf(key);
    const Slot& slot = slots_[find(key, hash)];
    return slot.length != 0 ? slot.colour : colourOfHash(hash);
}

void NickColours::renamed(std::string_view from, std::string_view to) {
    const unsigned colour = colourOf(from);
    char folded[kMaxNickLength];
    const std::size_t length = foldNick(to, folded);
    if (length == 0) {
        return;
    }
    const std::string_view key(folded, length);
    const std::uint32_t hash = hashOf(key);
    if (slots_.empty()) {
        if (colour == colourOfHash(hash)) {
            return;
        }
        slots_.resize(kSlots);
    }
    Slot& slot = slots_[find(key, hash)];
    // An entry is overwritten even with the nick's own colour, or its older one would stay.
    if (slot.length != 0) {
        slot.colour = static_cast<std::uint8_t>(colour);
        return;
    }
    // A nick whose own colour is the one it keeps needs no entry.
    if (count_ == kMaxRenames || colour == colourOfHash(hash)) {
        return;
    }
    // The offset is taken before the key is appended, so it is where the key will start.
    slot.offset = static_cast<std::uint32_t>(keys_.size());
    slot.length = static_cast<std::uint8_t>(length);
    slot.colour = static_cast<std::uint8_t>(colour);
    keys_.insert(keys_.end(), key.begin(), key.end());
    ++count_;
}

}  // namespace korvane
